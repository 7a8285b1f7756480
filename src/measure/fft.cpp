// The FFT's description. The problem is the interleaved data, drawn as 2n
// doubles; an attempt transforms them forward and back `cycles` times, and
// they are never regenerated, across attempts or repetitions. The problem
// counts the pairs, so that the check knows how far rounding may have moved
// the data from their input.
#include "kernels/fft.h"
#include "measure/kernel.h"
#include "measure/measure.h"
#include "support/fatal.h"
#include "timing/barrier.h"

#include <stdio.h>
#include <stdlib.h>

// Carries the data from one attempt to the next: work transforms them in place and adds to the
// pair count, which outputs then reports.
struct FftProblem {
    int len;
    double* data;
    long round_trips; // forward-inverse pairs since the data were drawn
};

static void* fft_build(const int* size, RandomStream* r) {
    FftProblem* p = (FftProblem*)malloc(sizeof(FftProblem));
    if (p == nullptr) {
        fatal_no_memory("the FFT problem");
    }
    // Counts doubles, not points: 1024 points give 2048, and 2 * size[0] must fit an int.
    p->len = 2 * size[0];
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
    // Added to, never reset, because the next attempt starts from the data this one left: attempts
    // of 1, 2 and 4 cycles leave 7.
    p->round_trips += cycles;
    barrier_keep(p->data);
}

static double fft_attempt_flops(const int* size, int cycles) {
    return fft_flops(size[0]) * (double)cycles;
}

static double fft_bytes(const int* size) {
    // Two 8-byte doubles a point, so 1024 points take 16384 bytes; the product is formed in double
    // and cannot overflow an int.
    return 16.0 * (double)size[0];
}

// The whole vector is handed over as one row by taking the address of the data field, so rows
// points into the problem itself.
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

// The first line gives the operations of one cycle, the second those of the whole attempt. The
// second also scales the seconds by 1.0e-6 (2 s prints as 0.000002) and puts the rate in Mflops
// after the word cycles.
static void fft_diagnostics(const Measurement* m, const int* size, KernelDiagnostics* out) {
    double flops = fft_flops(size[0]);
    out->count = 2;
    snprintf(out->lines[0], sizeof out->lines[0], "FFT stopwatch %f flops %f cycles %d",
             m->seconds, flops, m->cycles);
    snprintf(out->lines[1], sizeof out->lines[1], "FFT stopwatch %f flops %f cycles %f",
             m->seconds * 1.0e-6, m->flops, m->rate);
}

static void fft_size_text(const int* size, char* text, int length) {
    snprintf(text, (size_t)length, "N=%d", size[0]);
}

static int fft_args(const int* size, long* args) {
    args[0] = size[0];
    return 1;
}

static int fft_set_args(int* size, const long* args) {
    size[0] = (int)args[0];
    return 1;
}

static int fft_sine_points(const int* size) {
    return size[0];
}

// The sweep doubles from 16 to 4194304 points, 19 sizes, with working sets from 256 bytes to 64
// MiB.
const Kernel KERNEL_FFT = {
    .name = "FFT",
    .word = "FFT",
    .label = "FFT",
    .description = "complex FFT",
    .size_count = 1,
    .size_keys = {"fft_points"},
    .sizes = {{1024}, {1048576}},
    .build = fft_build,
    .work = fft_work,
    .flops = fft_attempt_flops,
    .bytes = fft_bytes,
    .outputs = fft_outputs,
    .release = fft_release,
    .diagnostics = fft_diagnostics,
    .diagnostics_key = "fft_diagnostics",
    .size_text = fft_size_text,
    .args = fft_args,
    .set_args = fft_set_args,
    .sweep = {{1 << 4, 0}, 1 << 22, 2, 0},
    .check_cycles = 1,
    .silent_out_of_memory = false,
    .repeats_outputs = false,
    .sine_points = fft_sine_points,
};

// With a size_count of 1, the address of n serves as the size array. The lines are formatted after
// the problem is released, which works because they need only the Measurement and n.
double measure_fft(int n, double min_time, RandomStream* shared) {
    Measurement m = measure_kernel(&KERNEL_FFT, &n, min_time, shared, nullptr);
    KernelDiagnostics d;
    fft_diagnostics(&m, &n, &d);
    for (int i = 0; i < d.count; i++) {
        printf("%s\n", d.lines[i]);
    }
    return m.rate;
}
