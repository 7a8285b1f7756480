// Monte Carlo's description. The kernel seeds its own generator on every
// call, so it draws nothing from the shared stream; an attempt is one
// estimate with the attempt's cycles as its sample count. The problem keeps
// the last estimate and its count of points inside, its outputs.
#include "kernels/montecarlo.h"
#include "measure/kernel.h"
#include "measure/measure.h"
#include "support/fatal.h"
#include "timing/barrier.h"

#include <math.h>
#include <stdlib.h>

// The samples in one unit of fixed work: the check's estimate and one
// benchmark iteration at the report's sizes, which give Monte Carlo none.
static constexpr int MONTECARLO_SAMPLES = 1 << 20;

struct MonteCarloProblem {
    double estimate;
    int samples;       // of the estimate
    const double* row; // points at estimate
    int inside;        // points inside, from the estimate
};

static void* montecarlo_build(const int* size, RandomStream* r) {
    (void)size;
    (void)r;
    MonteCarloProblem* p = (MonteCarloProblem*)malloc(sizeof(MonteCarloProblem));
    if (p == nullptr) {
        fatal_no_memory("the Monte Carlo problem");
    }
    p->estimate = 0.0;
    p->samples = 0;
    p->row = &p->estimate;
    p->inside = 0;
    return p;
}

static void montecarlo_work(void* problem, int cycles) {
    MonteCarloProblem* p = (MonteCarloProblem*)problem;
    p->estimate = montecarlo_pi(cycles);
    p->samples = cycles;
    barrier_keep(p);
}

static double montecarlo_attempt_flops(const int* size, int cycles) {
    (void)size;
    return montecarlo_flops(cycles);
}

static double montecarlo_bytes(const int* size) {
    (void)size;
    return (double)sizeof(RandomStream);
}

// The estimate is (inside / samples) * 4.0 with one rounding in the
// division, off by at most half an ulp of a value below 2^31 once multiplied
// back: rounding to nearest gives the count exactly.
static void montecarlo_outputs(void* problem, KernelOutputs* out) {
    MonteCarloProblem* p = (MonteCarloProblem*)problem;
    p->inside = (int)lround(p->estimate / 4.0 * (double)p->samples);
    *out = KernelOutputs{&p->row, 1, 1, &p->inside, 1, 0};
}

static void montecarlo_release(void* problem) {
    free(problem);
}

static void montecarlo_size_text(const int* size, char* text, int length) {
    (void)size;
    snprintf(text, (size_t)length, "%s", "");
}

// The report's sizes have no Monte Carlo size: a benchmark iteration there
// draws MONTECARLO_SAMPLES points.
static int montecarlo_args(const int* size, long* args) {
    (void)size;
    args[0] = MONTECARLO_SAMPLES;
    return 1;
}

// NOLINTNEXTLINE(readability-non-const-parameter): the type of Kernel::set_args
static int montecarlo_set_args(int* size, const long* args) {
    (void)size;
    return (int)args[0];
}

const Kernel KERNEL_MONTECARLO = {
    .name = "MonteCarlo",
    .word = "MonteCarlo",
    .label = "MonteCarlo:",
    .description = "Monte Carlo estimate of pi",
    .size_count = 0,
    .size_keys = {},
    .sizes = {},
    .build = montecarlo_build,
    .work = montecarlo_work,
    .flops = montecarlo_attempt_flops,
    .bytes = montecarlo_bytes,
    .outputs = montecarlo_outputs,
    .release = montecarlo_release,
    .diagnostics = nullptr,
    .diagnostics_key = nullptr,
    .size_text = montecarlo_size_text,
    .args = montecarlo_args,
    .set_args = montecarlo_set_args,
    .sweep = {{1 << 10, 0}, 1 << 22, 16, 0},
    .check_cycles = MONTECARLO_SAMPLES,
    .silent_out_of_memory = false,
    .repeats_outputs = false,
    .sine_points = nullptr,
};

double measure_montecarlo(double min_time, RandomStream* shared) {
    return measure_kernel(&KERNEL_MONTECARLO, nullptr, min_time, shared, nullptr).rate;
}
