// The data are transformed forward and back across every repetition and
// attempt and never regenerated; the two diagnostic lines follow the final
// attempt.
#include "kernels/fft.h"
#include "measure/common.h"
#include "measure/measure.h"
#include "support/fatal.h"
#include "timing/barrier.h"
#include "timing/loop.h"

#include <stdio.h>
#include <stdlib.h>

struct FftWork {
    int len;
    double* data;
};

static void fft_work(void* ctx, int cycles) {
    FftWork* w = (FftWork*)ctx;
    for (int c = 0; c < cycles; c++) {
        fft_forward(w->len, w->data);
        fft_inverse(w->len, w->data);
    }
    barrier_keep(w->data);
}

double measure_fft(int n, double min_time, RandomStream* shared) {
    FftWork w = {2 * n, random_new_vector(2 * n, shared)};
    if (w.data == nullptr) {
        fatal_no_memory("the FFT data");
    }
    Timer* t = measure_timer();
    LoopResult run = loop_run(t, min_time, fft_work, &w);
    double flops = fft_flops(n);
    double rate = loop_rate(flops * (double)run.cycles, run.seconds);
    printf("FFT stopwatch %f flops %f cycles %d\n", run.seconds, flops, run.cycles);
    printf("FFT stopwatch %f flops %f cycles %f\n", run.seconds * 1.0e-6,
           flops * (double)run.cycles, rate);
    timer_delete(t);
    free(w.data);
    return rate;
}
