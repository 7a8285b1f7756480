// What an attempt of several cycles computes: each kernel's timed work
// against the kernel routines applied by hand to the same inputs, drawn from
// the shared stream where the run draws them. FFT and SOR go on working on
// their data cycle after cycle; LU factors a fresh copy of the original
// matrix on every cycle; the sparse product recomputes y from the same x;
// Monte Carlo takes the cycles as its sample count.
#include "kernels/fft.h"
#include "kernels/lu.h"
#include "kernels/montecarlo.h"
#include "kernels/sor.h"
#include "kernels/sparse.h"
#include "measure/kernel.h"
#include "pins.h"
#include "shared_stream.h"
#include "support/memory.h"
#include "support/random.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

// A kernel's outputs, copied out of its problem.
struct Outputs {
    std::vector<double> values; // every row, in order
    std::vector<int> ints;
};

static Outputs outputs_of(const KernelOutputs& o) {
    Outputs out;
    for (int i = 0; i < o.row_count; i++) {
        out.values.insert(out.values.end(), o.rows[i], o.rows[i] + o.row_length);
    }
    if (o.ints != nullptr) {
        out.ints.assign(o.ints, o.ints + o.int_count);
    }
    return out;
}

// The kernel's own timed work: one attempt of `cycles` on a problem built
// where the run builds it.
static Outputs timed_work(const Kernel* k, const ProblemSizes* s, int cycles) {
    RandomStream* r = shared_stream_for(k, s);
    void* problem = k->build(sizes_of(s, k), r);
    k->work(problem, cycles);
    KernelOutputs o;
    k->outputs(problem, &o);
    Outputs out = outputs_of(o);
    k->release(problem);
    random_delete(r);
    return out;
}

static Outputs by_hand_fft(const ProblemSizes* s, RandomStream* r, int cycles) {
    int len = 2 * sizes_of(s, &KERNEL_FFT)[0];
    double* data = random_new_vector(len, r);
    for (int c = 0; c < cycles; c++) {
        fft_forward(len, data);
        fft_inverse(len, data);
    }
    Outputs out;
    out.values.assign(data, data + len);
    free(data);
    return out;
}

static Outputs by_hand_sor(const ProblemSizes* s, RandomStream* r, int cycles) {
    int n = sizes_of(s, &KERNEL_SOR)[0];
    RowMatrix g = random_new_matrix(n, n, r);
    sor_relax(n, n, SOR_OMEGA, g, cycles);
    KernelOutputs o = {g, n, n, nullptr, 0, 0};
    Outputs out = outputs_of(o);
    matrix_delete(n, n, g);
    return out;
}


static Outputs by_hand_montecarlo(const ProblemSizes* s, RandomStream* r, int cycles) {
    (void)s;
    (void)r;
    Outputs out;
    int inside = points_inside(cycles);
    out.values.push_back(((double)inside / (double)cycles) * 4.0);
    out.ints.push_back(inside);
    return out;
}

// One product: every cycle starts again from the same x.
static Outputs by_hand_sparse(const ProblemSizes* s, RandomStream* r, int cycles) {
    (void)cycles;
    int n = sizes_of(s, &KERNEL_SPARSE)[0];
    int nr = sizes_of(s, &KERNEL_SPARSE)[1] / n;
    double* x = random_new_vector(n, r);
    double* val = random_new_vector(nr * n, r);
    int* row = memory_new_ints(n + 1);
    int* col = memory_new_ints(nr * n);
    double* y = memory_new_doubles(n);
    sparse_pattern(n, nr, row, col);
    sparse_multiply(n, y, val, row, col, x, 1);
    Outputs out;
    out.values.assign(y, y + n);
    free(y);
    free(col);
    free(row);
    free(val);
    free(x);
    return out;
}

// One factorisation of the matrix as drawn: every cycle factors a copy of it.
static Outputs by_hand_lu(const ProblemSizes* s, RandomStream* r, int cycles) {
    (void)cycles;
    int n = sizes_of(s, &KERNEL_LU)[0];
    RowMatrix a = random_new_matrix(n, n, r);
    int* pivot = memory_new_ints(n);
    EXPECT_EQ(lu_decompose(n, n, a, pivot), 0);
    KernelOutputs o = {a, n, n, pivot, n, 0};
    Outputs out = outputs_of(o);
    free(pivot);
    matrix_delete(n, n, a);
    return out;
}

TEST(Measure, AnAttemptOfManyCyclesComputesWhatItsKernelDoesToItsInputs) {
    struct Case {
        const Kernel* kernel;
        Outputs (*by_hand)(const ProblemSizes* s, RandomStream* r, int cycles);
        int cycles;
    };
    const Case cases[] = {
        {&KERNEL_FFT, by_hand_fft, 3},
        {&KERNEL_SOR, by_hand_sor, 3},
        {&KERNEL_MONTECARLO, by_hand_montecarlo, 1000},
        {&KERNEL_SPARSE, by_hand_sparse, 3},
        {&KERNEL_LU, by_hand_lu, 3},
    };
    const ProblemSizes* s = &SIZES_DEFAULT;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernel->name);
        RandomStream* r = shared_stream_for(c.kernel, s);
        Outputs expected = c.by_hand(s, r, c.cycles);
        random_delete(r);
        Outputs got = timed_work(c.kernel, s, c.cycles);
        ASSERT_EQ(got.values.size(), expected.values.size());
        size_t differ = 0;
        for (size_t i = 0; i < got.values.size(); i++) {
            // Bit for bit: the same operations in the same order.
            differ += bits_of(got.values[i]) != bits_of(expected.values[i]) ? 1 : 0;
        }
        EXPECT_EQ(differ, 0u) << "of " << got.values.size() << " outputs differ";
        EXPECT_EQ(got.ints, expected.ints);
    }
}

// The count of points inside is an output of its own, read back from the
// estimate: for many pairs of count and samples the estimate times the
// samples falls just below the count, so every sample count up to 2000 is
// tried against the count drawn by hand.
TEST(Measure, MonteCarloOutputsTheExactCountOfPointsInsideForEverySampleCount) {
    for (int samples = 1; samples <= 2000; samples++) {
        Outputs got = timed_work(&KERNEL_MONTECARLO, &SIZES_DEFAULT, samples);
        ASSERT_EQ(got.ints, std::vector<int>{points_inside(samples)}) << samples << " samples";
    }
}
