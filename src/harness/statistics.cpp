// Pure arithmetic over the samples: nothing here prints or warns. Every sum
// is taken in the run order (kernels) or the repetition order (samples), so
// the figures are the same bits on every build.
#include "harness/statistics.h"

#include "support/fatal.h"

#include <math.h>
#include <stdlib.h>

double statistics_composite(const double* rates) {
    double sum = 0.0;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        sum += rates[k];
    }
    return sum / (double)KERNEL_COUNT;
}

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
        int lower = (repeat - 1) / 2;
        medians[k] = repeat % 2 == 1 ? sorted[lower].rate
                                     : (sorted[lower].rate + sorted[lower + 1].rate) / 2.0;
        for (int rep = 0; rep < repeat; rep++) {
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
        low = rep == 0 || composite < low ? composite : low;
        high = rep == 0 || composite > high ? composite : high;
    }
    return high - low;
}
