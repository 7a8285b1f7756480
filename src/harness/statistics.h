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

// The distribution-free 95 % interval of a median from n samples: the
// order statistics x(l) and x(n + 1 - l) of the sorted samples (1-based),
// l the largest rank with P(B <= l - 1) <= 0.025 for B binomial (n, 1/2),
// so that the interval holds the true median with probability
// 1 - 2 P(B <= l - 1) >= 0.95 whatever the distribution. The lower rank
// l, or 0 when n is too small for any (n < 6).
int statistics_interval_rank(int n);

// The coverage 1 - 2 P(B <= l - 1) of the ranks l and n + 1 - l (l >= 1).
double statistics_interval_coverage(int n, int l);

// Kernel k's interval over its `count` samples (samples[rep *
// KERNEL_COUNT + k]): known false when there are too few samples.
struct MedianInterval {
    bool known;
    double low;  // x(l), Mflops
    double high; // x(n + 1 - l)
    int samples;
    int disturbed; // how many samples were disturbed (the caller counts them; 0 here)
};
MedianInterval statistics_median_interval(const Measurement* samples, int count, int k);

// True when the interval is known and both its ends lie within percent
// per cent of median: median - low and high - median at most median *
// percent / 100.
bool statistics_within(const MedianInterval* interval, double median, double percent);
