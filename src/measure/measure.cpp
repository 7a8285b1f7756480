// Measuring one kernel through its description: the problem is built outside
// the timed region, the shared loop times the description's work, and the
// final attempt becomes a Measurement. The five measurements by name are
// uses of the same path.
#include "measure/measure.h"

#include "support/fatal.h"

#include <stdio.h>

struct MeasureWork {
    const Kernel* kernel;
    void* problem;
};

static void measure_work(void* ctx, int cycles) {
    MeasureWork* w = (MeasureWork*)ctx;
    w->kernel->work(w->problem, cycles);
}

Measurement measure_problem(const Kernel* k, void* problem, const ProblemSizes* s, double min_time,
                            int first_cycles, const LoopWatch* watch) {
    Timer* t = timer_new();
    if (t == nullptr) {
        if (k->silent_out_of_memory) {
            fatal_silent();
        }
        fatal_no_memory("a timer");
    }
    MeasureWork w = {k, problem};
    LoopResult final = loop_run_from(t, min_time, first_cycles, measure_work, &w, watch);
    Measurement m;
    m.cycles = final.cycles;
    m.seconds = final.seconds;
    m.wall_seconds = final.wall_seconds;
    m.flops = k->flops(s, final.cycles);
    m.rate = loop_rate(m.flops, m.seconds);
    timer_delete(t);
    return m;
}

Measurement measure_kernel(const Kernel* k, const ProblemSizes* s, double min_time,
                           RandomStream* shared, const LoopWatch* watch) {
    void* problem = k->build(s, shared);
    Measurement m = measure_problem(k, problem, s, min_time, 1, watch);
    k->release(problem);
    return m;
}

// The sizes of the one kernel that a measurement by name measures; the
// other fields are never read.
static ProblemSizes measure_sizes(int fft_points, int sor_side, int sparse_order,
                                  int sparse_nonzeros, int lu_side) {
    return ProblemSizes{fft_points, sor_side, sparse_order, sparse_nonzeros, lu_side};
}

double measure_fft(int n, double min_time, RandomStream* shared) {
    ProblemSizes s = measure_sizes(n, 0, 0, 0, 0);
    Measurement m = measure_kernel(&KERNEL_FFT, &s, min_time, shared, nullptr);
    KERNEL_FFT.print_diagnostics(stdout, &m, &s);
    return m.rate;
}

double measure_sor(int side, double min_time, RandomStream* shared) {
    ProblemSizes s = measure_sizes(0, side, 0, 0, 0);
    return measure_kernel(&KERNEL_SOR, &s, min_time, shared, nullptr).rate;
}

double measure_montecarlo(double min_time, RandomStream* shared) {
    ProblemSizes s = measure_sizes(0, 0, 0, 0, 0);
    return measure_kernel(&KERNEL_MONTECARLO, &s, min_time, shared, nullptr).rate;
}

double measure_sparse(int n, int nz, double min_time, RandomStream* shared) {
    ProblemSizes s = measure_sizes(0, 0, n, nz, 0);
    return measure_kernel(&KERNEL_SPARSE, &s, min_time, shared, nullptr).rate;
}

double measure_lu(int n, double min_time, RandomStream* shared) {
    ProblemSizes s = measure_sizes(0, 0, 0, 0, n);
    return measure_kernel(&KERNEL_LU, &s, min_time, shared, nullptr).rate;
}
