// Each routine owns what it allocates: it builds the input outside the timed
// region, hands a work function and its context to the shared loop, turns the
// final attempt into a rate and releases everything. Every work function
// ends with a barrier on the kernel's output, inside the timed region, so the
// compiler cannot drop work whose result nothing reads.
#include "measure/measure.h"

#include "harness/barrier.h"
#include "harness/loop.h"
#include "kernels/fft.h"
#include "kernels/lu.h"
#include "kernels/montecarlo.h"
#include "kernels/sor.h"
#include "kernels/sparse.h"
#include "support/fatal.h"
#include "support/memory.h"

#include <stdio.h>
#include <stdlib.h>

static Timer* measure_timer() {
    Timer* t = timer_new();
    if (t == nullptr) {
        fatal_no_memory("a timer");
    }
    return t;
}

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

struct SorWork {
    int side;
    RowMatrix g;
};

static void sor_work(void* ctx, int cycles) {
    SorWork* w = (SorWork*)ctx;
    sor_relax(w->side, w->side, SOR_OMEGA, w->g, cycles);
    barrier_keep(w->g);
}

double measure_sor(int side, double min_time, RandomStream* shared) {
    SorWork w = {side, random_new_matrix(side, side, shared)};
    if (w.g == nullptr) {
        fatal_no_memory("the SOR grid");
    }
    Timer* t = measure_timer();
    LoopResult run = loop_run(t, min_time, sor_work, &w);
    double rate = loop_rate(sor_flops(side, side, run.cycles), run.seconds);
    timer_delete(t);
    matrix_delete(side, side, w.g);
    return rate;
}

static void montecarlo_work(void* ctx, int cycles) {
    (void)ctx;
    barrier_keep_double(montecarlo_pi(cycles));
}

double measure_montecarlo(double min_time, RandomStream* shared) {
    (void)shared;
    Timer* t = measure_timer();
    LoopResult run = loop_run(t, min_time, montecarlo_work, nullptr);
    double rate = loop_rate(montecarlo_flops(run.cycles), run.seconds);
    timer_delete(t);
    return rate;
}

struct SparseWork {
    int n;
    double* y;
    const double* val;
    const int* row;
    const int* col;
    const double* x;
};

static void sparse_work(void* ctx, int cycles) {
    SparseWork* w = (SparseWork*)ctx;
    sparse_multiply(w->n, w->y, w->val, w->row, w->col, w->x, cycles);
    barrier_keep(w->y);
}

double measure_sparse(int n, int nz, double min_time, RandomStream* shared) {
    if (n < 1 || nz < n || nz / n > n) {
        fprintf(stderr, "veltrix2: no sparse pattern for N=%d, nz=%d (needs N <= nz <= N*N)\n", n,
                nz);
        exit(1);
    }
    double* x = random_new_vector(n, shared);
    if (x == nullptr) {
        fatal_no_memory("the sparse vector x");
    }
    double* y = memory_new_doubles(n);
    if (y == nullptr) {
        fatal_no_memory("the sparse vector y");
    }
    int nr = nz / n;
    int anz = nr * n;
    double* val = random_new_vector(anz, shared);
    if (val == nullptr) {
        fatal_no_memory("the sparse values");
    }
    int* col = memory_new_ints(nz);
    if (col == nullptr) {
        fatal_no_memory("the sparse column indices");
    }
    int* row = memory_new_ints(n + 1);
    if (row == nullptr) {
        fatal_no_memory("the sparse row starts");
    }
    Timer* t = measure_timer();
    sparse_pattern(n, nr, row, col);

    SparseWork w = {n, y, val, row, col, x};
    LoopResult run = loop_run(t, min_time, sparse_work, &w);
    double rate = loop_rate(sparse_flops(n, nz, run.cycles), run.seconds);
    timer_delete(t);
    free(row);
    free(col);
    free(val);
    free(y);
    free(x);
    return rate;
}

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
        exit(1);
    }
    LuWork w = {n, random_new_matrix(n, n, shared), nullptr, nullptr};
    if (w.a == nullptr) {
        exit(1);
    }
    w.lu = matrix_new(n, n);
    if (w.lu == nullptr) {
        exit(1);
    }
    w.pivot = memory_new_ints(n);
    if (w.pivot == nullptr) {
        exit(1);
    }
    LoopResult run = loop_run(t, min_time, lu_work, &w);
    double rate = loop_rate(lu_flops(n) * (double)run.cycles, run.seconds);
    timer_delete(t);
    free(w.pivot);
    matrix_delete(n, n, w.lu);
    matrix_delete(n, n, w.a);
    return rate;
}
