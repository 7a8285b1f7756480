// SOR's description. The problem is the side x side grid, drawn row by row;
// it is never reset: every attempt goes on relaxing the grid that the
// previous one left, with the attempt's cycles as the sweep count.
#include "kernels/sor.h"
#include "measure/kernel.h"
#include "support/fatal.h"
#include "timing/barrier.h"

#include <stdlib.h>

// Keeps one heap-allocated grid alive across a whole measurement: the build step draws it from the
// shared stream, timed work relaxes it in place, and release frees it. The side is stored beside
// the grid because the work, outputs and release steps receive only the problem pointer, while the
// flop, byte and text functions read the sizes instead, so both must describe the same grid.
struct SorProblem {
    int side;
    RowMatrix g;
};

static void* sor_build(const ProblemSizes* s, RandomStream* r) {
    SorProblem* p = (SorProblem*)malloc(sizeof(SorProblem));
    if (p == nullptr) {
        fatal_no_memory("the SOR problem");
    }
    p->side = s->sor_side;
    p->g = random_new_matrix(p->side, p->side, r);
    // A side of 0 still yields a non-null table, so null here is never an empty grid.
    if (p->g == nullptr) {
        fatal_no_memory("the SOR grid");
    }
    return p;
}

static void sor_work(void* problem, int cycles) {
    SorProblem* p = (SorProblem*)problem;
    sor_relax(p->side, p->side, SOR_OMEGA, p->g, cycles);
    barrier_keep(p->g);
}

static double sor_attempt_flops(const ProblemSizes* s, int cycles) {
    return sor_flops(s->sor_side, s->sor_side, cycles);
}

static double sor_bytes(const ProblemSizes* s) {
    // Widening to double first keeps the product out of int arithmetic; side 100 gives 80000
    // bytes, elements only, without the row pointers.
    double side = s->sor_side;
    return 8.0 * side * side;
}

static void sor_outputs(void* problem, KernelOutputs* out) {
    // The outputs borrow the live row table, so they must be read before release.
    const SorProblem* p = (const SorProblem*)problem;
    *out = KernelOutputs{p->g, p->side, p->side, nullptr, 0, 0};
}

static void sor_release(void* problem) {
    SorProblem* p = (SorProblem*)problem;
    if (p != nullptr) {
        // The rows and table go first, since their side and pointer are read from p.
        matrix_delete(p->side, p->side, p->g);
        free(p);
    }
}

static void sor_print_line(FILE* out, double rate, const ProblemSizes* s) {
    fprintf(out, "SOR             Mflops: %8.2f    (%d x %d)\n", rate, s->sor_side, s->sor_side);
}

static void sor_size_text(const ProblemSizes* s, char* text, int size) {
    snprintf(text, (size_t)size, "%d x %d", s->sor_side, s->sor_side);
}

static int sor_args(const ProblemSizes* s, long* args) {
    args[0] = s->sor_side;
    return 1;
}

static int sor_set_args(ProblemSizes* s, const long* args) {
    s->sor_side = (int)args[0];
    return 1;
}

const Kernel KERNEL_SOR = {
    .name = "SOR",
    .word = "SOR",
    .build = sor_build,
    .work = sor_work,
    .flops = sor_attempt_flops,
    .bytes = sor_bytes,
    .outputs = sor_outputs,
    .release = sor_release,
    .print_line = sor_print_line,
    .print_diagnostics = nullptr,
    .size_text = sor_size_text,
    .args = sor_args,
    .set_args = sor_set_args,
    .sweep = {{16, 0}, 2048, 2, 0},
    .check_cycles = 5,
    .silent_out_of_memory = false,
    .repeats_outputs = false,
    .uses_sine = false,
};
