/*
 * Checks in-place factorization with partial pivoting: U ends on and above the diagonal, the
 * multipliers of L below it, and L's unit diagonal is not stored. The matrix is a table of row
 * pointers, and pivot[j] names the row exchanged with row j at step j. The result is 0 on success
 * and 1 when a zero pivot stops the work. Small cases are worked by hand; the shared stream matrix
 * is checked first by multiplying its factors back and then by pinned bits.
 */
#include "kernels/lu.h"

#include "pins.h"
#include "shared_stream.h"
#include "support/random.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <vector>

// Lays the values out row by row: in a 3 x 2 matrix a[2][1] is values[5]. The list must hold at
// least m * n numbers, and the caller frees the result with matrix_delete.
static RowMatrix from_rows(int m, int n, const std::vector<double>& values) {
    RowMatrix a = matrix_new(m, n);
    for (int i = 0; i < m; i++) {
        for (int j = 0; j < n; j++) {
            a[i][j] = values[(size_t)i * (size_t)n + (size_t)j];
        }
    }
    return a;
}

TEST(Lu, TwoByTwoPivotsOnTheLargerRow) {
    RowMatrix a = from_rows(2, 2, {1, 2, 3, 4});
    // Taken before the call, since afterwards a[0] points to the other row.
    double* row0 = a[0];
    int pivot[2] = {-1, -1};
    EXPECT_EQ(lu_decompose(2, 2, a, pivot), 0);
    EXPECT_EQ(pivot[0], 1);
    EXPECT_EQ(pivot[1], 1);
    EXPECT_EQ(a[1], row0); // exchanged by pointer
    EXPECT_EQ(a[0][0], 3.0);
    EXPECT_EQ(a[0][1], 4.0);
    // Formed as the kernel does, by multiplying with the pivot's reciprocal; a plain division can
    // differ in the last bit for other values, and the comparison is exact.
    double multiplier = 1.0 * (1.0 / 3.0);
    EXPECT_EQ(a[1][0], multiplier);
    EXPECT_EQ(a[1][1], 2.0 - multiplier * 4.0);
    matrix_delete(2, 2, a);
}

TEST(Lu, PicksFirstRowOnTies) {
    // Column 0 has magnitudes 2, 2, 2. Only a strictly larger one replaces the candidate, so row 0
    // stays.
    RowMatrix a = from_rows(3, 2, {2, 1, -2, 5, 2, 7});
    int pivot[2];
    EXPECT_EQ(lu_decompose(3, 2, a, pivot), 0);
    EXPECT_EQ(pivot[0], 0);
    matrix_delete(3, 2, a);
}

TEST(Lu, ZeroColumnStopsWithEarlierStepsApplied) {
    // Column 1 is twice column 0, so it vanishes after step 0.
    RowMatrix a = from_rows(3, 3, {1, 2, 3, 2, 4, 1, 4, 8, 5});
    // The -1 marks show how far the steps went: pivot[1] is recorded before its zero is noticed,
    // and pivot[2] is never reached.
    int pivot[3] = {-1, -1, -1};
    EXPECT_EQ(lu_decompose(3, 3, a, pivot), 1);
    EXPECT_EQ(pivot[0], 2);
    EXPECT_EQ(pivot[1], 1);
    EXPECT_EQ(pivot[2], -1);
    EXPECT_EQ(a[0][0], 4.0);
    EXPECT_EQ(a[1][0], 2.0 * (1.0 / 4.0));
    EXPECT_EQ(a[1][1], 0.0);
    EXPECT_EQ(a[2][1], 0.0);
    matrix_delete(3, 3, a);
}

TEST(Lu, ZeroPivotOfEitherSignStops) {
    for (double zero : {0.0, -0.0}) {
        // A zero of the given sign on and below the diagonal of column 0.
        RowMatrix b = from_rows(2, 2, {zero, 1, zero, 2});
        // Both signs must count as zero, since the reciprocal of either is an infinity. The row is
        // still recorded in p[0] before the stop.
        int p[2] = {-1, -1};
        EXPECT_EQ(lu_decompose(2, 2, b, p), 1) << zero;
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(b[0][1], 1.0); // nothing applied
        matrix_delete(2, 2, b);
    }
}

TEST(Lu, NanBelowTheDiagonalIsNeverChosen) {
    // A comparison with NaN is false, so row 1 cannot displace the 0 above it, while 2 in row 2
    // can.
    RowMatrix a = from_rows(3, 2, {1, 0, NAN, 1, 2, 1});
    int pivot[2];
    lu_decompose(3, 2, a, pivot);
    EXPECT_EQ(pivot[0], 2);
    matrix_delete(3, 2, a);
}

TEST(Lu, NanOnTheDiagonalStaysThePivotAndTheStepGoesOn) {
    // 5 > NaN is false, so the diagonal keeps its place, and NaN does not equal zero, so the
    // result is 0. Success therefore does not promise finite factors.
    RowMatrix a = from_rows(2, 2, {NAN, 1, 5, 2});
    int pivot[2] = {-1, -1};
    EXPECT_EQ(lu_decompose(2, 2, a, pivot), 0);
    EXPECT_EQ(pivot[0], 0);
    EXPECT_EQ(pivot[1], 1);
    EXPECT_TRUE(isnan(a[1][0])); // 5 * (1 / NaN)
    EXPECT_TRUE(isnan(a[1][1]));
    matrix_delete(2, 2, a);
}

TEST(Lu, TallMatrixFormsEveryMultiplierAndSkipsTheLastUpdate) {
    RowMatrix a = from_rows(4, 2, {1, 1, 2, 3, 4, 5, 8, 2});
    // One entry for each step, and there are min(m, n) steps, here 2 for 4 rows.
    int pivot[2];
    EXPECT_EQ(lu_decompose(4, 2, a, pivot), 0);
    EXPECT_EQ(pivot[0], 3);
    // After step 0 rows are (8, 2), (2, 3 - .25*2), (4, 5 - .5*2), (1, 1 - .125*2):
    // column 1 below the diagonal is 2.5, 4, 0.75, so step 1 pivots on row 2.
    EXPECT_EQ(pivot[1], 2);
    EXPECT_EQ(a[1][1], 4.0);
    EXPECT_EQ(a[2][1], 2.5 * (1.0 / 4.0));
    EXPECT_EQ(a[3][1], 0.75 * (1.0 / 4.0));
    matrix_delete(4, 2, a);
}

TEST(Lu, FactorsReproduceThePermutedSharedStreamMatrix) {
    const int n = 100;
    RandomStream* r = shared_stream_for(&KERNEL_LU, &SIZES_DEFAULT);
    RowMatrix a = random_new_matrix(n, n, r);
    RowMatrix lu = matrix_new(n, n);
    matrix_copy(n, n, lu, a);
    std::vector<int> pivot((size_t)n);
    ASSERT_EQ(lu_decompose(n, n, lu, pivot.data()), 0);
    // Apply the exchanges to a copy of the input, then compare with L * U.
    std::vector<std::vector<double>> pa((size_t)n);
    for (int i = 0; i < n; i++) {
        pa[(size_t)i].assign(a[i], a[i] + n);
    }
    // The exchanges must run in step order, because each pivot index refers to the rows as the
    // earlier exchanges left them.
    for (int j = 0; j < n; j++) {
        std::swap(pa[(size_t)j], pa[(size_t)pivot[(size_t)j]]);
    }
    double worst = 0.0;
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            long double sum = 0.0L;
            // L is zero above its diagonal and U below its own, so terms past min(i, j) vanish.
            // For i = 2, j = 1 the sum is l20 * u01 + l21 * u11.
            for (int k = 0; k <= (i < j ? i : j); k++) {
                long double l = k == i ? 1.0L : lu[i][k];
                sum += l * lu[k][j];
            }
            worst = fmax(worst, fabs((double)(sum - pa[(size_t)i][(size_t)j])));
        }
    }
    // Backward error of partial pivoting: a modest multiple of n * eps * |A|.
    EXPECT_LT(worst, 10.0 * n * DBL_EPSILON);
    matrix_delete(n, n, lu);
    matrix_delete(n, n, a);
    random_delete(r);
}

TEST(Lu, FactorsOfTheSharedStreamMatrixHavePinnedBits) {
    const int n = 100;
    RandomStream* r = shared_stream_for(&KERNEL_LU, &SIZES_DEFAULT);
    RowMatrix a = random_new_matrix(n, n, r);
    std::vector<int> pivot((size_t)n);
    lu_decompose(n, n, a, pivot.data());
    uint64_t h = 0;
    for (int i = 0; i < n; i++) {
        // Multiplying by 31 between rows makes their order count, so a wrong exchange changes the
        // hash even when the row contents are right.
        h = h * 31 + bits_hash(a[i], n);
    }
    uint64_t p = 0;
    for (int j = 0; j < n; j++) {
        p = p * 131 + (uint64_t)pivot[(size_t)j];
    }
    EXPECT_EQ((uint64_t)pivot[0], 0x000000000000005dull);
    EXPECT_EQ(bits_of(a[0][0]), 0x3fef38704cbe70e1ull);
    EXPECT_EQ(bits_of(a[99][99]), 0x3fe274fd9add86d8ull);
    EXPECT_EQ(p, 0x507dd2ad6e3a23c1ull);
    EXPECT_EQ(h, 0x4b7968576cc636b9ull);
    matrix_delete(n, n, a);
    random_delete(r);
}

TEST(Lu, FlopsAreTwoThirdsNCubed) {
    EXPECT_EQ(lu_flops(3), 18.0);
    EXPECT_DOUBLE_EQ(lu_flops(100), 666666.6666666666);
    EXPECT_DOUBLE_EQ(lu_flops(1000), 666666666.6666666);
    // n^3 leaves int range at n = 1291; the count is formed in double.
    EXPECT_DOUBLE_EQ(lu_flops(3000), 1.8e10);
}
