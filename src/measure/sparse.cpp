// The pattern needs 1 <= nz / n <= n: at least one entry per row (the column
// step divides by it) and columns below n. Other sizes are refused before
// anything is drawn. Only the stored values, (nz / n) * n of them, are drawn.
#include "kernels/sparse.h"
#include "measure/common.h"
#include "measure/measure.h"
#include "support/fatal.h"
#include "support/memory.h"
#include "timing/barrier.h"
#include "timing/loop.h"

#include <stdlib.h>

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
        fatal_error("no sparse pattern for N=%d, nz=%d (needs N <= nz <= N*N)", n, nz);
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
