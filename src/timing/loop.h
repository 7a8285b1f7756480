#pragma once

#include "timing/conditions.h"
#include "timing/timer.h"

// The measurement loop shared by every measurement.

// One attempt's work, repeated `cycles` times (or with `cycles` as its
// iteration count); ctx is the measurement's own data.
typedef void (*LoopWork)(void* ctx, int cycles);

// The largest repetition count; an attempt with this many cycles is final.
constexpr int LOOP_CYCLES_MAX = 1 << 30;

// One timed attempt.
struct LoopResult {
    int cycles;          // the attempt's cycles
    double seconds;      // timer_read after the attempt
    double wall_seconds; // wall-clock seconds around the attempt
    Conditions conditions; // read just before and just after the attempt
};

// Told of each attempt after its timer stopped, outside the timed region;
// final is true for the attempt whose time the rate is computed from.
typedef void (*LoopObserver)(void* ctx, const LoopResult* attempt, bool final);

struct LoopWatch {
    LoopObserver observer;
    void* ctx;
};

// Runs work(ctx, cycles) between timer_start and timer_stop for cycles = 1,
// 2, 4, ... until an attempt lasts at least min_time seconds and more than
// zero, or cycles reaches LOOP_CYCLES_MAX, and returns the final attempt. t
// is left stopped, holding the final attempt's time. watch, when not null,
// sees every attempt.
LoopResult loop_run(Timer* t, double min_time, LoopWork work, void* ctx, const LoopWatch* watch);

// As loop_run, but the first attempt has first_cycles cycles (>= 1), as
// when a measurement is repeated with the cycles its first time found.
LoopResult loop_run_from(Timer* t, double min_time, int first_cycles, LoopWork work, void* ctx,
                         const LoopWatch* watch);

// Rate in Mflops: flops / seconds * 1.0e-6.
double loop_rate(double flops, double seconds);
