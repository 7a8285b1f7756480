// Every cycle restores the working matrix from the input before factoring
// it, so the copy is timed with the factorisation and every factorisation
// sees the same matrix. Unlike the other measurements, a failed allocation
// here ends the run silently, with status 1 and no message: that is the
// documented behaviour scripts see.
#include "kernels/lu.h"
#include "measure/common.h"
#include "measure/measure.h"
#include "support/fatal.h"
#include "support/memory.h"
#include "timing/barrier.h"
#include "timing/loop.h"

#include <stdlib.h>

struct LuWork {
    int n;
    RowMatrix a;
    RowMatrix lu;
    int* pivot;
};

static void lu_work(void* ctx, int cycles) {
    LuWork* w = (LuWork*)ctx;
    for (int c = 0; c < cycles; c++) {
        matrix_copy(w->n, w->n, w->lu, w->a);
        lu_decompose(w->n, w->n, w->lu, w->pivot);
    }
    barrier_keep(w->lu);
    barrier_keep(w->pivot);
}

double measure_lu(int n, double min_time, RandomStream* shared) {
    Timer* t = timer_new();
    if (t == nullptr) {
        fatal_silent();
    }
    LuWork w = {n, random_new_matrix(n, n, shared), nullptr, nullptr};
    if (w.a == nullptr) {
        fatal_silent();
    }
    w.lu = matrix_new(n, n);
    if (w.lu == nullptr) {
        fatal_silent();
    }
    w.pivot = memory_new_ints(n);
    if (w.pivot == nullptr) {
        fatal_silent();
    }
    LoopResult run = loop_run(t, min_time, lu_work, &w);
    double rate = loop_rate(lu_flops(n) * (double)run.cycles, run.seconds);
    timer_delete(t);
    free(w.pivot);
    matrix_delete(n, n, w.lu);
    matrix_delete(n, n, w.a);
    return rate;
}
