// The plain transcription of the kernels (bench/plain) computes the known
// answers: each kernel's fixed work, on the run's inputs drawn from one
// generator in the run order with the transcription's own generator and
// matrices, gives the bits of src/check/answers.cpp, at both size sets.
#include "check/answers.h"
#include "check/outputs.h"
#include "check/sine.h"
#include "kernels/fft.h"
#include "measure/kernel.h"
#include "measure/sizes.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

// The transcription is C, with the benchmark's own names: declared here in
// a namespace of its own, beside the library's declarations of the same.
namespace plain {
#include "plain.h"
}

// The known answers of `kernel` among known (in the run order).
static const CheckKnown* known_of(const CheckKnown* known, const Kernel* kernel) {
    for (int k = 0; k < KERNEL_COUNT; k++) {
        if (KERNELS[k] == kernel) {
            return &known[k];
        }
    }
    return nullptr;
}

// The first size of `kernel` in s.
static int size_of(const ProblemSizes& s, const Kernel* kernel, int i = 0) {
    for (int k = 0; k < KERNEL_COUNT; k++) {
        if (KERNELS[k] == kernel) {
            return s.of[k][i];
        }
    }
    return -1;
}

static void expect_known(const CheckKnown* known, const KernelOutputs& o, const char* name,
                         const ProblemSizes& s) {
    char text[512] = "";
    EXPECT_TRUE(check_same(known, &o, "", text, (int)sizeof text))
        << name << " at FFT size " << size_of(s, &KERNEL_FFT) << ": " << text;
}

TEST(Plain, KernelsComputeTheKnownAnswers) {
    for (const ProblemSizes& s : {SIZES_DEFAULT, SIZES_LARGE}) {
        const CheckKnown* known = check_known(&s);
        ASSERT_NE(known, nullptr);
        plain::RandomStream* shared = plain::random_new(SHARED_SEED);

        // The FFT's outputs are the known bits where this C library's sine is
        // correctly rounded at every argument; elsewhere they must be the
        // library's FFT's on the same input, which the check judges.
        const int points = size_of(s, &KERNEL_FFT);
        const int sor_side = size_of(s, &KERNEL_SOR);
        int len = 2 * points;
        double* data = plain::random_new_vector(len, shared);
        std::vector<double> same(data, data + len);
        plain::fft_forward(len, data);
        plain::fft_inverse(len, data);
        KernelOutputs o = {&data, 1, len, nullptr, 0, 1};
        CheckSine e;
        check_sine(points, &e);
        if (e.differing == 0) {
            expect_known(known_of(known, &KERNEL_FFT), o, "FFT", s);
        }
        fft_forward(len, same.data());
        fft_inverse(len, same.data());
        EXPECT_EQ(memcmp(data, same.data(), sizeof(double) * (size_t)len), 0);
        free(data);

        plain::RowMatrix g = plain::random_new_matrix(sor_side, sor_side, shared);
        plain::sor_relax(sor_side, sor_side, 1.25, g, KERNEL_SOR.check_cycles);
        o = KernelOutputs{g, sor_side, sor_side, nullptr, 0, 0};
        expect_known(known_of(known, &KERNEL_SOR), o, "SOR", s);
        plain::matrix_delete(sor_side, sor_side, g);

        int samples = KERNEL_MONTECARLO.check_cycles;
        double estimate = plain::montecarlo_pi(samples);
        const double* row = &estimate;
        int inside = (int)lround(estimate / 4.0 * (double)samples);
        o = KernelOutputs{&row, 1, 1, &inside, 1, 0};
        expect_known(known_of(known, &KERNEL_MONTECARLO), o, "MonteCarlo", s);

        int n = size_of(s, &KERNEL_SPARSE, 0);
        int nz = size_of(s, &KERNEL_SPARSE, 1);
        double* x = plain::random_new_vector(n, shared);
        std::vector<double> y((size_t)n);
        int nr = nz / n;
        double* val = plain::random_new_vector(nr * n, shared);
        std::vector<int> col((size_t)nz);
        std::vector<int> rows((size_t)n + 1);
        plain::sparse_pattern(n, nr, rows.data(), col.data());
        plain::sparse_multiply(n, y.data(), val, rows.data(), col.data(), x,
                               KERNEL_SPARSE.check_cycles);
        const double* product = y.data();
        o = KernelOutputs{&product, 1, n, nullptr, 0, 0};
        expect_known(known_of(known, &KERNEL_SPARSE), o, "Sparse", s);
        free(val);
        free(x);

        int side = size_of(s, &KERNEL_LU);
        plain::RowMatrix a = plain::random_new_matrix(side, side, shared);
        plain::RowMatrix lu = plain::matrix_new(side, side);
        std::vector<int> pivot((size_t)side);
        plain::matrix_copy(side, side, lu, a);
        EXPECT_EQ(plain::lu_decompose(side, side, lu, pivot.data()), 0);
        o = KernelOutputs{lu, side, side, pivot.data(), side, 0};
        expect_known(known_of(known, &KERNEL_LU), o, "LU", s);
        plain::matrix_delete(side, side, lu);
        plain::matrix_delete(side, side, a);
        plain::random_delete(shared);
    }
}

TEST(Plain, OperationCountsAreTheBenchmarks) {
    const int sizes[] = {1, 2, 1024, 1048576};
    for (int n : sizes) {
        EXPECT_EQ(plain::fft_flops(n), fft_flops(n)) << n;
    }
    EXPECT_EQ(plain::sor_flops(100, 100, 1), 58806.0);
    EXPECT_EQ(plain::montecarlo_flops(1048576), 4194304.0);
    EXPECT_EQ(plain::sparse_flops(3, 7, 1), 12.0);
    EXPECT_EQ(plain::sparse_flops(1000, 5000, 1), 10000.0);
    EXPECT_EQ(plain::lu_flops(100), 2.0 * 100.0 * 100.0 * 100.0 / 3.0);
}
