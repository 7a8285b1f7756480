// SOR's description. The problem is the side x side grid, drawn row by row;
// it is never reset: every attempt goes on relaxing the grid that the
// previous one left, with the attempt's cycles as the sweep count.
#include "kernels/sor.h"
#include "measure/kernel.h"
#include "measure/measure.h"
#include "support/fatal.h"
#include "timing/barrier.h"

#include <stdlib.h>

// The side is kept beside the grid because a RowMatrix carries no dimensions: the sweep, the
// outputs and the release all take it from here.
struct SorProblem {
    int side;
    RowMatrix g;
};

// Advances r by side * side draws, 10000 for side 100, so whatever is drawn from r afterwards
// depends on the size. A failed allocation ends the process, hence the result is never null.
static void* sor_build(const int* size, RandomStream* r) {
    SorProblem* p = (SorProblem*)malloc(sizeof(SorProblem));
    if (p == nullptr) {
        fatal_no_memory("the SOR problem");
    }
    p->side = size[0];
    p->g = random_new_matrix(p->side, p->side, r);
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

static double sor_attempt_flops(const int* size, int cycles) {
    return sor_flops(size[0], size[0], cycles);
}

static double sor_bytes(const int* size) {
    // Widened before multiplying: side 50000 has 2.5e9 elements, more than an int holds. The table
    // of row pointers is not counted.
    double side = size[0];
    return 8.0 * side * side;
}

// Hands out the grid itself, not a copy: the next sor_work changes it and sor_release frees it.
static void sor_outputs(void* problem, KernelOutputs* out) {
    const SorProblem* p = (const SorProblem*)problem;
    *out = KernelOutputs{p->g, p->side, p->side, nullptr, 0, 0};
}

static void sor_release(void* problem) {
    SorProblem* p = (SorProblem*)problem;
    if (p != nullptr) {
        // The rows go before p, which holds both their table and their number.
        matrix_delete(p->side, p->side, p->g);
        free(p);
    }
}

static void sor_size_text(const int* size, char* text, int length) {
    snprintf(text, (size_t)length, "%d x %d", size[0], size[0]);
}

// Returns how many places of args it filled.
static int sor_args(const int* size, long* args) {
    args[0] = size[0];
    return 1;
}

// The 1 returned is no count: the sparse product's version sets two sizes and returns 1 as well.
static int sor_set_args(int* size, const long* args) {
    size[0] = (int)args[0];
    return 1;
}

// The two entries of sizes follow SizeSet, default first. Outputs do not repeat because a second
// attempt starts from the grid the first one relaxed.
const Kernel KERNEL_SOR = {
    .name = "SOR",
    .word = "SOR",
    .label = "SOR",
    .description = "successive over-relaxation",
    .size_count = 1,
    .size_keys = {"sor_side"},
    .sizes = {{100}, {1000}},
    .build = sor_build,
    .work = sor_work,
    .flops = sor_attempt_flops,
    .bytes = sor_bytes,
    .outputs = sor_outputs,
    .release = sor_release,
    .diagnostics = nullptr,
    .diagnostics_key = nullptr,
    .size_text = sor_size_text,
    .args = sor_args,
    .set_args = sor_set_args,
    .sweep = {{16, 0}, 2048, 2, 0},
    .check_cycles = 5,
    .silent_out_of_memory = false,
    .repeats_outputs = false,
    .sine_points = nullptr,
};

// The address of side serves as a size array of one element, which matches size_count.
double measure_sor(int side, double min_time, RandomStream* shared) {
    return measure_kernel(&KERNEL_SOR, &side, min_time, shared, nullptr).rate;
}
