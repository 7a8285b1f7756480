// The sparse product's description. The pattern needs 1 <= nz / n <= n: at
// least one entry per row (the column step divides by it) and columns below
// n; other sizes are refused before anything is drawn. x is drawn first,
// then the stored values, (nz / n) * n of them; the pattern is computed from
// the sizes. Every attempt recomputes y from the same x.
#include "kernels/sparse.h"
#include "measure/kernel.h"
#include "measure/measure.h"
#include "support/fatal.h"
#include "support/memory.h"
#include "timing/barrier.h"

#include <stdlib.h>

struct SparseProblem {
    int n;
    double* y;
    double* val;
    int* row;
    int* col;
    double* x;
};

static void* sparse_build(const int* size, RandomStream* r) {
    int n = size[0];
    int nz = size[1];
    if (n < 1 || nz < n || nz / n > n) {
        fatal_error("no sparse pattern for N=%d, nz=%d (needs 1 <= N <= nz and nz / N <= N)", n, nz);
    }
    SparseProblem* p = (SparseProblem*)malloc(sizeof(SparseProblem));
    if (p == nullptr) {
        fatal_no_memory("the sparse problem");
    }
    p->n = n;
    p->x = random_new_vector(n, r);
    if (p->x == nullptr) {
        fatal_no_memory("the sparse vector x");
    }
    p->y = memory_new_doubles(n);
    if (p->y == nullptr) {
        fatal_no_memory("the sparse vector y");
    }
    int nr = nz / n;
    p->val = random_new_vector(nr * n, r);
    if (p->val == nullptr) {
        fatal_no_memory("the sparse values");
    }
    p->col = memory_new_ints(nz);
    if (p->col == nullptr) {
        fatal_no_memory("the sparse column indices");
    }
    p->row = memory_new_ints(n + 1);
    if (p->row == nullptr) {
        fatal_no_memory("the sparse row starts");
    }
    sparse_pattern(n, nr, p->row, p->col);
    return p;
}

static void sparse_work(void* problem, int cycles) {
    SparseProblem* p = (SparseProblem*)problem;
    sparse_multiply(p->n, p->y, p->val, p->row, p->col, p->x, cycles);
    barrier_keep(p->y);
}

static double sparse_attempt_flops(const int* size, int cycles) {
    return sparse_flops(size[0], size[1], cycles);
}

// val and col per entry, row per row, x and y per element.
static double sparse_bytes(const int* size) {
    double n = size[0];
    return 12.0 * (double)size[1] + 4.0 * (n + 1) + 16.0 * n;
}

static void sparse_outputs(void* problem, KernelOutputs* out) {
    const SparseProblem* p = (const SparseProblem*)problem;
    *out = KernelOutputs{&p->y, 1, p->n, nullptr, 0, 0};
}

static void sparse_release(void* problem) {
    SparseProblem* p = (SparseProblem*)problem;
    if (p != nullptr) {
        free(p->row);
        free(p->col);
        free(p->val);
        free(p->y);
        free(p->x);
        free(p);
    }
}

static void sparse_size_text(const int* size, char* text, int length) {
    snprintf(text, (size_t)length, "N=%d, nz=%d", size[0], size[1]);
}

static int sparse_args(const int* size, long* args) {
    args[0] = size[0];
    args[1] = size[1];
    return 2;
}

static int sparse_set_args(int* size, const long* args) {
    size[0] = (int)args[0];
    size[1] = (int)args[1];
    return 1;
}

const Kernel KERNEL_SPARSE = {
    .name = "Sparse matmult",
    .word = "Sparse",
    .label = "Sparse matmult",
    .description = "sparse matrix-vector product",
    .size_count = 2,
    .size_keys = {"sparse_order", "sparse_nonzeros"},
    .sizes = {{1000, 5000}, {100000, 1000000}},
    .build = sparse_build,
    .work = sparse_work,
    .flops = sparse_attempt_flops,
    .bytes = sparse_bytes,
    .outputs = sparse_outputs,
    .release = sparse_release,
    .diagnostics = nullptr,
    .diagnostics_key = nullptr,
    .size_text = sparse_size_text,
    .args = sparse_args,
    .set_args = sparse_set_args,
    // Five nonzeros a row, as at the report's default size.
    .sweep = {{1000, 5000}, 1000000, 0, 5},
    .check_cycles = 1,
    .silent_out_of_memory = false,
    .repeats_outputs = true,
    .sine_points = nullptr,
};

double measure_sparse(int n, int nz, double min_time, RandomStream* shared) {
    int size[2] = {n, nz};
    return measure_kernel(&KERNEL_SPARSE, size, min_time, shared, nullptr).rate;
}
