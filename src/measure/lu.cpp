// LU's description. The problem is the input matrix, drawn row by row, a
// working matrix and the pivots. Every cycle restores the working matrix
// from the input before factoring it, so the copy is timed with the
// factorisation and every factorisation sees the same matrix. Unlike the
// other kernels, a failed allocation here ends the run silently, with
// status 1 and no message: that is the documented behaviour scripts see.
// The test build's fault slow-LU-10 adds a cycle for every ten of an
// attempt, its operations not counted: the rate falls by about a tenth and
// the answer stays the same.
#include "kernels/lu.h"
#include "measure/kernel.h"
#include "measure/measure.h"
#include "support/fatal.h"
#include "support/memory.h"
#include "support/test_faults.h"
#include "timing/barrier.h"

#include <stdlib.h>

struct LuProblem {
    int n;
    RowMatrix a;
    RowMatrix lu;
    int* pivot;
};

static void* lu_build(const int* size, RandomStream* r) {
    LuProblem* p = (LuProblem*)malloc(sizeof(LuProblem));
    if (p == nullptr) {
        fatal_silent();
    }
    p->n = size[0];
    p->a = random_new_matrix(p->n, p->n, r);
    if (p->a == nullptr) {
        fatal_silent();
    }
    p->lu = matrix_new(p->n, p->n);
    if (p->lu == nullptr) {
        fatal_silent();
    }
    p->pivot = memory_new_ints(p->n);
    if (p->pivot == nullptr) {
        fatal_silent();
    }
    return p;
}

static void lu_work(void* problem, int cycles) {
    LuProblem* p = (LuProblem*)problem;
    int total = cycles + TEST_FAULT_VALUE(slow_lu_10, 0, cycles);
    for (int c = 0; c < total; c++) {
        matrix_copy(p->n, p->n, p->lu, p->a);
        lu_decompose(p->n, p->n, p->lu, p->pivot);
    }
    barrier_keep(p->lu);
    barrier_keep(p->pivot);
}

static double lu_attempt_flops(const int* size, int cycles) {
    return lu_flops(size[0]) * (double)cycles;
}

static double lu_bytes(const int* size) {
    double n = size[0];
    return 16.0 * n * n + 4.0 * n;
}

static void lu_outputs(void* problem, KernelOutputs* out) {
    const LuProblem* p = (const LuProblem*)problem;
    *out = KernelOutputs{p->lu, p->n, p->n, p->pivot, p->n, 0};
}

static void lu_release(void* problem) {
    LuProblem* p = (LuProblem*)problem;
    if (p != nullptr) {
        free(p->pivot);
        matrix_delete(p->n, p->n, p->lu);
        matrix_delete(p->n, p->n, p->a);
        free(p);
    }
}

static void lu_size_text(const int* size, char* text, int length) {
    snprintf(text, (size_t)length, "M=%d, N=%d", size[0], size[0]);
}

static int lu_args(const int* size, long* args) {
    args[0] = size[0];
    return 1;
}

static int lu_set_args(int* size, const long* args) {
    size[0] = (int)args[0];
    return 1;
}

const Kernel KERNEL_LU = {
    .name = "LU",
    .word = "LU",
    .label = "LU",
    .description = "dense LU factorisation",
    .size_count = 1,
    .size_keys = {"lu_side"},
    .sizes = {{100}, {1000}},
    .build = lu_build,
    .work = lu_work,
    .flops = lu_attempt_flops,
    .bytes = lu_bytes,
    .outputs = lu_outputs,
    .release = lu_release,
    .diagnostics = nullptr,
    .diagnostics_key = nullptr,
    .size_text = lu_size_text,
    .args = lu_args,
    .set_args = lu_set_args,
    .sweep = {{16, 0}, 1024, 2, 0},
    .check_cycles = 1,
    .silent_out_of_memory = true,
    .repeats_outputs = true,
    .sine_points = nullptr,
};

double measure_lu(int n, double min_time, RandomStream* shared) {
    return measure_kernel(&KERNEL_LU, &n, min_time, shared, nullptr).rate;
}
