#pragma once

#include "measure/kernel.h"

// The figures drawn from a run's repetitions: each kernel's median and the
// repetition that stands for it, the spread of its rates, and the composite
// score. samples[rep * KERNEL_COUNT + k] is KERNELS[k]'s measurement in
// repetition rep; `selected` has bit k set for each kernel measured (the
// others' samples are not read).

// The composite score of one rate a kernel in the run order: the rates
// summed in that order, then divided by KERNEL_COUNT converted to double.
double statistics_composite(const double* rates);

// Each selected kernel's rate over the repetitions: the median (the mean of
// the middle two for an even count), written to medians[k], and the index
// of the sample that stands for the median (the lower middle one, its first
// repetition among equal rates) to representative[k]. Unselected kernels
// get 0.0 and 0. Ends the process with status 1 if memory runs out.
void statistics_medians(const Measurement* samples, int repeat, unsigned selected,
                        double* medians, int* representative);

// The spread of one kernel's rates over repeat >= 1 repetitions.
struct Spread {
    double low;  // the lowest rate
    double high; // the highest rate
    double cv;   // coefficient of variation: sample standard deviation over
                 // the mean (0 for a mean of 0 or less, or one repetition)
};
Spread statistics_spread(const Measurement* samples, int repeat, int k);

// The composite of each repetition's rates, and of their highest minus
// their lowest: the spread of the composite. Every kernel must be selected.
double statistics_composite_spread(const Measurement* samples, int repeat);
