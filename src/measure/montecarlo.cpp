// Monte Carlo's description. The kernel seeds its own generator on every
// call, so it draws nothing from the shared stream; an attempt is one
// estimate with the attempt's cycles as its sample count. The problem keeps
// the last estimate and its count of points inside, its outputs.
#include "kernels/montecarlo.h"
#include "measure/kernel.h"
#include "support/fatal.h"
#include "timing/barrier.h"

#include <math.h>
#include <stdlib.h>

struct MonteCarloProblem {
    double estimate;
    int samples;       // of the estimate
    const double* row; // points at estimate
    int inside;        // points inside, from the estimate
};

static void* montecarlo_build(const ProblemSizes* s, RandomStream* r) {
    (void)s;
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

static double montecarlo_attempt_flops(const ProblemSizes* s, int cycles) {
    (void)s;
    return montecarlo_flops(cycles);
}

static double montecarlo_bytes(const ProblemSizes* s) {
    (void)s;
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

static void montecarlo_print_line(FILE* out, double rate, const ProblemSizes* s) {
    (void)s;
    fprintf(out, "MonteCarlo:     Mflops: %8.2f\n", rate);
}

static void montecarlo_size_text(const ProblemSizes* s, char* text, int size) {
    (void)s;
    snprintf(text, (size_t)size, "%s", "");
}

// The report's sizes have no Monte Carlo size: a benchmark iteration there
// draws KERNEL_MONTECARLO_SAMPLES points.
static int montecarlo_args(const ProblemSizes* s, long* args) {
    (void)s;
    args[0] = KERNEL_MONTECARLO_SAMPLES;
    return 1;
}

static int montecarlo_set_args(ProblemSizes* s, const long* args) {
    (void)s;
    return (int)args[0];
}

const Kernel KERNEL_MONTECARLO = {
    .name = "MonteCarlo",
    .word = "MonteCarlo",
    .build = montecarlo_build,
    .work = montecarlo_work,
    .flops = montecarlo_attempt_flops,
    .bytes = montecarlo_bytes,
    .outputs = montecarlo_outputs,
    .release = montecarlo_release,
    .print_line = montecarlo_print_line,
    .print_diagnostics = nullptr,
    .size_text = montecarlo_size_text,
    .args = montecarlo_args,
    .set_args = montecarlo_set_args,
    .sweep = {{1 << 10, 0}, 1 << 22, 16, 0},
    .check_cycles = KERNEL_MONTECARLO_SAMPLES,
    .silent_out_of_memory = false,
    .repeats_outputs = false,
    .uses_sine = false,
};
