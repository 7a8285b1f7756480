#pragma once

#include "run_program.h"

struct RandomStream;

// The five measurements by run order, each at the default sizes.
enum MeasureRoutine {
    ROUTINE_FFT,
    ROUTINE_SOR,
    ROUTINE_MONTECARLO,
    ROUTINE_SPARSE,
    ROUTINE_LU,
};

// The routine's name, for messages.
const char* routine_name(MeasureRoutine routine);

// Runs one measurement at the default sizes with a minimum time of 0 on
// shared and returns its rate.
double run_measurement(MeasureRoutine routine, RandomStream* shared);

// Called in a forked measurement's child right before the routine runs.
typedef void (*MeasureSetup)(void* ctx);

// Called in the child after the routine returned; its result is the child's
// exit status.
typedef int (*MeasureCheck)(RandomStream* shared, double rate, void* ctx);

// In a forked child: a fresh shared stream, setup (when not null), the
// measurement, then check (status 0 when check is null). The child's output
// streams and status come back.
ProgramRun fork_measurement(MeasureRoutine routine, MeasureSetup setup, MeasureCheck check,
                            void* ctx);
