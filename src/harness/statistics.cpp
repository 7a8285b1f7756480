// Pure arithmetic over the samples: nothing here prints or warns. Every sum
// is taken in the run order (kernels) or the repetition order (samples), so
// the figures are the same bits on every build.
#include "harness/statistics.h"

#include "support/fatal.h"

#include <math.h>
#include <stdlib.h>

// Reduces a flat array of repeated measurements to medians, spreads and confidence intervals.
// Repetition rep of kernel k sits at rep * KERNEL_COUNT + k, so the per-kernel functions step
// through the array by KERNEL_COUNT. The input samples are never reordered: whatever needs sorting
// is copied first and the copy freed before returning. For an interval, the binomial rank is found
// from the sample count alone, then used to pick two sorted rates, which statistics_within
// compares with a median.
double statistics_composite(const double* rates) {
    double sum = 0.0;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        sum += rates[k];
    }
    return sum / (double)KERNEL_COUNT;
}

// Compares instead of subtracting, since a difference such as 0.5 would become 0 when converted to
// qsort's int result.
static int statistics_by_rate(const void* a, const void* b) {
    double x = ((const Measurement*)a)->rate;
    double y = ((const Measurement*)b)->rate;
    return x < y ? -1 : x > y ? 1 : 0;
}

void statistics_medians(const Measurement* samples, int repeat, unsigned selected,
                        double* medians, int* representative) {
    Measurement* sorted = (Measurement*)malloc(sizeof(Measurement) * (size_t)repeat);
    if (sorted == nullptr) {
        fatal_no_memory("the repetitions");
    }
    for (int k = 0; k < KERNEL_COUNT; k++) {
        medians[k] = 0.0;
        representative[k] = 0;
        if ((selected & (1u << k)) == 0) {
            continue;
        }
        for (int rep = 0; rep < repeat; rep++) {
            sorted[rep] = samples[rep * KERNEL_COUNT + k];
        }
        qsort(sorted, (size_t)repeat, sizeof(Measurement), statistics_by_rate);
        // With 5 repetitions lower is 2, the middle one; with 4 it is 1, and the median is the
        // mean of sorted[1] and sorted[2].
        int lower = (repeat - 1) / 2;
        medians[k] = repeat % 2 == 1 ? sorted[lower].rate
                                     : (sorted[lower].rate + sorted[lower + 1].rate) / 2.0;
        for (int rep = 0; rep < repeat; rep++) {
            // Exact equality is sound here because sorted holds copies of these same doubles.
            // Searching the unsorted samples recovers the repetition index that sorting lost.
            if (samples[rep * KERNEL_COUNT + k].rate == sorted[lower].rate) {
                representative[k] = rep;
                break;
            }
        }
    }
    free(sorted);
}

Spread statistics_spread(const Measurement* samples, int repeat, int k) {
    Spread s;
    // Seeds both extremes from repetition 0, so at least one repetition must exist.
    s.low = samples[k].rate;
    s.high = s.low;
    double sum = 0.0;
    for (int rep = 0; rep < repeat; rep++) {
        double rate = samples[rep * KERNEL_COUNT + k].rate;
        s.low = rate < s.low ? rate : s.low;
        s.high = rate > s.high ? rate : s.high;
        sum += rate;
    }
    double mean = sum / repeat;
    double squares = 0.0;
    for (int rep = 0; rep < repeat; rep++) {
        double d = samples[rep * KERNEL_COUNT + k].rate - mean;
        squares += d * d;
    }
    // Rates 90, 100 and 110 give squares = 200, a deviation of sqrt(200 / 2) = 10 and a cv of 0.1.
    // The repeat > 1 test keeps the divisor from being zero.
    s.cv = mean > 0.0 && repeat > 1 ? sqrt(squares / (repeat - 1)) / mean : 0.0;
    return s;
}

double statistics_composite_spread(const Measurement* samples, int repeat) {
    double low = 0.0;
    double high = 0.0;
    for (int rep = 0; rep < repeat; rep++) {
        double rates[KERNEL_COUNT];
        for (int k = 0; k < KERNEL_COUNT; k++) {
            rates[k] = samples[rep * KERNEL_COUNT + k].rate;
        }
        double composite = statistics_composite(rates);
        // The first repetition replaces the initial 0.0, which would otherwise remain the lowest
        // of positive composites.
        low = rep == 0 || composite < low ? composite : low;
        high = rep == 0 || composite > high ? composite : high;
    }
    return high - low;
}

// P(B <= i) for B binomial (n, 1/2), i = 0 .. l, by the recurrence of the
// probabilities C(n, i) / 2^n (2^-n is a normal double for n <= 1000).
int statistics_interval_rank(int n) {
    if (n < 1) {
        return 0;
    }
    double term = ldexp(1.0, -n);
    double below = 0.0; // P(B <= l - 1)
    int l = 0;
    for (int i = 0; i < n; i++) {
        // Tested before adding, so below never exceeds 0.025. For n = 6 the first term, 1/64, fits
        // and l becomes 1; adding 6/64 would not. For n = 5 even 1/32 is too much, and l stays 0.
        if (below + term > 0.025) {
            break;
        }
        below += term;
        l = i + 1;
        term = term * (double)(n - i) / (double)(i + 1);
    }
    // The two ranks may not cross: l <= (n + 1) / 2 always holds, as
    // P(B <= (n - 1) / 2) is near a half.
    return l;
}

// Sums the same terms as statistics_interval_rank, doubled for the two tails: n = 6 and l = 1 give
// 1 - 2/64 = 0.96875.
double statistics_interval_coverage(int n, int l) {
    double term = ldexp(1.0, -n);
    double below = 0.0;
    for (int i = 0; i < l; i++) {
        below += term;
        term = term * (double)(n - i) / (double)(i + 1);
    }
    return 1.0 - 2.0 * below;
}

static int statistics_by_value(const void* a, const void* b) {
    double x = *(const double*)a;
    double y = *(const double*)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

MedianInterval statistics_median_interval(const Measurement* samples, int count, int k) {
    MedianInterval interval = {false, 0.0, 0.0, count, 0};
    int l = statistics_interval_rank(count);
    // Returning here also keeps a count of zero from reaching the allocation.
    if (l == 0) {
        return interval;
    }
    double* rates = (double*)malloc(sizeof(double) * (size_t)count);
    if (rates == nullptr) {
        fatal_no_memory("the samples' interval");
    }
    for (int rep = 0; rep < count; rep++) {
        rates[rep] = samples[rep * KERNEL_COUNT + k].rate;
    }
    qsort(rates, (size_t)count, sizeof(double), statistics_by_value);
    interval.known = true;
    // The 1-based ranks l and n + 1 - l become indices l - 1 and n - l: 10 samples give l = 2,
    // hence rates[1] and rates[8].
    interval.low = rates[l - 1];
    interval.high = rates[count - l];
    free(rates);
    return interval;
}

bool statistics_within(const MedianInterval* interval, double median, double percent) {
    if (!interval->known) {
        return false;
    }
    // Each side is checked on its own: for a median of 200 and 1 percent, room is 2, so an
    // interval from 198.5 to 202.5 fails on its upper end.
    double room = median * percent / 100.0;
    return median - interval->low <= room && interval->high - median <= room;
}
