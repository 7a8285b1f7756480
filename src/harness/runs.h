#pragma once

#include "check/check.h"
#include "harness/options.h"
#include "harness/watch.h"

// The five measurements, repeated, and the check of their answers: what a
// run does on one processor.

struct KernelRuns {
    Measurement* samples; // samples[rep * KERNEL_COUNT + k], malloc'd
    int repeat;
    double medians[KERNEL_COUNT];
    int representative[KERNEL_COUNT]; // the repetition that stands for the median
    CheckVerdict verdicts[KERNEL_COUNT];
    bool wrong; // a kernel computed a wrong answer
    // The check's warning that this C library's sine is not correctly
    // rounded (without "veltrix2: warning: "), or "".
    char sine_warning[256];
};

// Measures every kernel o->repeat times at o's sizes, each repetition on
// the shared generator started afresh (*shared is replaced), the later ones
// starting from the cycles the first found, then checks the answers. watch,
// when not null, shows the progress. Release with runs_release.
void runs_measure(const Options* o, RandomStream** shared, Watch* watch, KernelRuns* out);

void runs_release(KernelRuns* runs);
