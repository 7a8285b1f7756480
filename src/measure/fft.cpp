// The FFT's description. The problem is the interleaved data, drawn as 2n
// doubles; an attempt transforms them forward and back `cycles` times, and
// they are never regenerated, across attempts or repetitions. The problem
// counts the pairs, so that the check knows how far rounding may have moved
// the data from their input.
#include "kernels/fft.h"
#include "measure/kernel.h"
#include "support/fatal.h"
#include "timing/barrier.h"

#include <stdlib.h>

struct FftProblem {
    int len;
    double* data;
    long round_trips; // forward-inverse pairs since the data were drawn
};

static void* fft_build(const ProblemSizes* s, RandomStream* r) {
    FftProblem* p = (FftProblem*)malloc(sizeof(FftProblem));
    if (p == nullptr) {
        fatal_no_memory("the FFT problem");
    }
    p->len = 2 * s->fft_points;
    p->round_trips = 0;
    p->data = random_new_vector(p->len, r);
    if (p->data == nullptr) {
        fatal_no_memory("the FFT data");
    }
    return p;
}

static void fft_work(void* problem, int cycles) {
    FftProblem* p = (FftProblem*)problem;
    for (int c = 0; c < cycles; c++) {
        fft_forward(p->len, p->data);
        fft_inverse(p->len, p->data);
    }
    p->round_trips += cycles;
    barrier_keep(p->data);
}

static double fft_attempt_flops(const ProblemSizes* s, int cycles) {
    return fft_flops(s->fft_points) * (double)cycles;
}

static double fft_bytes(const ProblemSizes* s) {
    return 16.0 * (double)s->fft_points;
}

static void fft_outputs(void* problem, KernelOutputs* out) {
    const FftProblem* p = (const FftProblem*)problem;
    *out = KernelOutputs{&p->data, 1, p->len, nullptr, 0, p->round_trips};
}

static void fft_release(void* problem) {
    FftProblem* p = (FftProblem*)problem;
    if (p != nullptr) {
        free(p->data);
        free(p);
    }
}

static void fft_print_line(FILE* out, double rate, const ProblemSizes* s) {
    fprintf(out, "FFT             Mflops: %8.2f    (N=%d)\n", rate, s->fft_points);
}

static void fft_print_diagnostics(FILE* out, const Measurement* m, const ProblemSizes* s) {
    double flops = fft_flops(s->fft_points);
    fprintf(out, "FFT stopwatch %f flops %f cycles %d\n", m->seconds, flops, m->cycles);
    fprintf(out, "FFT stopwatch %f flops %f cycles %f\n", m->seconds * 1.0e-6, m->flops, m->rate);
}

static void fft_size_text(const ProblemSizes* s, char* text, int size) {
    snprintf(text, (size_t)size, "N=%d", s->fft_points);
}

static int fft_args(const ProblemSizes* s, long* args) {
    args[0] = s->fft_points;
    return 1;
}

static int fft_set_args(ProblemSizes* s, const long* args) {
    s->fft_points = (int)args[0];
    return 1;
}

const Kernel KERNEL_FFT = {
    .name = "FFT",
    .word = "FFT",
    .build = fft_build,
    .work = fft_work,
    .flops = fft_attempt_flops,
    .bytes = fft_bytes,
    .outputs = fft_outputs,
    .release = fft_release,
    .print_line = fft_print_line,
    .print_diagnostics = fft_print_diagnostics,
    .size_text = fft_size_text,
    .args = fft_args,
    .set_args = fft_set_args,
    .sweep = {{1 << 4, 0}, 1 << 22, 2, 0},
    .check_cycles = 1,
    .silent_out_of_memory = false,
    .repeats_outputs = false,
    .uses_sine = true,
};
