#pragma once

#include "check/check.h"
#include "harness/options.h"
#include "harness/watch.h"

// The measurements of the selected kernels, repeated, and the check of
// their answers: what a run does on one processor.

struct KernelRuns {
    unsigned selected;    // the kernels measured (bit k for KERNELS[k])
    Measurement* samples; // samples[rep * KERNEL_COUNT + k], malloc'd; zero
                          // for a kernel not selected
    int repeat;
    double medians[KERNEL_COUNT];
    int representative[KERNEL_COUNT]; // the repetition that stands for the median
    CheckVerdict verdicts[KERNEL_COUNT]; // CHECK_UNCHECKED for a kernel not selected
    bool wrong; // a kernel computed a wrong answer
    // The check's warning that this C library's sine is not correctly
    // rounded (without "veltrix2: warning: "), or "".
    char sine_warning[256];
};

// Measures every selected kernel o->repeat times at o's sizes, in the run
// order, each repetition on the shared generator started afresh (*shared is
// replaced), the later ones starting from the cycles the first found, then
// checks their answers. A kernel not selected is not measured, but its
// problem is built and released where a full run builds it, so every
// selected kernel gets exactly the data of a full run. watch, when not
// null, shows the progress. Release with runs_release.
void runs_measure(const Options* o, unsigned selected, RandomStream** shared, Watch* watch,
                  KernelRuns* out);

void runs_release(KernelRuns* runs);
