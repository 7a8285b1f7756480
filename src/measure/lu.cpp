// LU's description. The problem is the input matrix, drawn row by row, a
// working matrix and the pivots. Every cycle restores the working matrix
// from the input before factoring it, so the copy is timed with the
// factorisation and every factorisation sees the same matrix. Unlike the
// other kernels, a failed allocation here ends the run silently, with
// status 1 and no message: that is the documented behaviour scripts see.
// The test build's fault slow-LU-10 does every tenth cycle of an attempt
// twice, counting its operations once: the rate falls by about a tenth and
// the answer stays the same.
#include "kernels/lu.h"
#include "measure/kernel.h"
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

static void* lu_build(const ProblemSizes* s, RandomStream* r) {
    LuProblem* p = (LuProblem*)malloc(sizeof(LuProblem));
    if (p == nullptr) {
        fatal_silent();
    }
    p->n = s->lu_side;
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
#ifdef VELTRIX2_TEST_FAULTS
    bool slow = cycles >= 10 && test_fault("slow-LU-10");
#endif
    for (int c = 0; c < cycles; c++) {
        matrix_copy(p->n, p->n, p->lu, p->a);
        lu_decompose(p->n, p->n, p->lu, p->pivot);
#ifdef VELTRIX2_TEST_FAULTS
        if (slow && c % 10 == 9) {
            matrix_copy(p->n, p->n, p->lu, p->a);
            lu_decompose(p->n, p->n, p->lu, p->pivot);
        }
#endif
    }
    barrier_keep(p->lu);
    barrier_keep(p->pivot);
}

static double lu_attempt_flops(const ProblemSizes* s, int cycles) {
    return lu_flops(s->lu_side) * (double)cycles;
}

static double lu_bytes(const ProblemSizes* s) {
    double n = s->lu_side;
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

static void lu_print_line(FILE* out, double rate, const ProblemSizes* s) {
    fprintf(out, "LU              Mflops: %8.2f    (M=%d, N=%d)\n", rate, s->lu_side, s->lu_side);
}

static void lu_size_text(const ProblemSizes* s, char* text, int size) {
    snprintf(text, (size_t)size, "M=%d, N=%d", s->lu_side, s->lu_side);
}

static int lu_args(const ProblemSizes* s, long* args) {
    args[0] = s->lu_side;
    return 1;
}

static int lu_set_args(ProblemSizes* s, const long* args) {
    s->lu_side = (int)args[0];
    return 1;
}

const Kernel KERNEL_LU = {
    .name = "LU",
    .word = "LU",
    .build = lu_build,
    .work = lu_work,
    .flops = lu_attempt_flops,
    .bytes = lu_bytes,
    .outputs = lu_outputs,
    .release = lu_release,
    .print_line = lu_print_line,
    .print_diagnostics = nullptr,
    .size_text = lu_size_text,
    .args = lu_args,
    .set_args = lu_set_args,
    .sweep = {{16, 0}, 1024, 2, 0},
    .check_cycles = 1,
    .silent_out_of_memory = true,
    .repeats_outputs = true,
    .uses_sine = false,
};
