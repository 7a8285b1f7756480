#pragma once

#include "timing/timer.h"

// The measurement loop shared by every measurement routine.

// One attempt's work, repeated `cycles` times (or with `cycles` as its
// iteration count); ctx is the routine's own data.
typedef void (*LoopWork)(void* ctx, int cycles);

// The largest repetition count; an attempt with this many cycles is final.
constexpr int LOOP_CYCLES_MAX = 1 << 30;

struct LoopResult {
    int cycles;     // cycles of the final attempt
    double seconds; // timer_read after the final attempt
};

// Runs work(ctx, cycles) between timer_start and timer_stop for cycles = 1,
// 2, 4, ... until an attempt lasts at least min_time seconds and more than
// zero, or cycles reaches LOOP_CYCLES_MAX. t is left stopped, holding the
// final attempt's time. The observer, if one is set, sees every attempt.
LoopResult loop_run(Timer* t, double min_time, LoopWork work, void* ctx);

// Rate in Mflops: flops / seconds * 1.0e-6.
double loop_rate(double flops, double seconds);

// Told of each attempt after its timer stopped, outside the timed region:
// its cycles and seconds, and final = 1 for the attempt whose time the rate
// is computed from.
typedef void (*LoopObserver)(void* ctx, int cycles, double seconds, int final);

// Makes observer(ctx, ...) see the attempts of every later loop_run; a null
// observer sees nothing (the default). For the single thread that runs the
// measurements.
void loop_observe(LoopObserver observer, void* ctx);
