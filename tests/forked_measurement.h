#pragma once

#include "measure/kernel.h"
#include "run_program.h"

struct RandomStream;

// Called in a forked measurement's child right before the measurement runs.
typedef void (*MeasureSetup)(void* ctx);

// Called in the child after the measurement; its result is the child's exit
// status.
typedef int (*MeasureCheck)(RandomStream* shared, const Measurement* m, void* ctx);

// In a forked child: a fresh shared stream, setup (when not null), kernel
// k's measurement at the default sizes with a minimum time of 0, then check
// (status 0 when check is null). The child's output streams and status come
// back.
ProgramRun fork_measurement(const Kernel* k, MeasureSetup setup, MeasureCheck check, void* ctx);
