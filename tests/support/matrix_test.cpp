/*
 * Checks matrix_copy by filling source and destination with different values and comparing exactly
 * afterwards, then the edge cases of creating and deleting. Each matrix is deleted with the
 * dimensions it was made with.
 */
#include "support/matrix.h"

#include <gtest/gtest.h>

TEST(Matrix, CopyCoversEveryWidthThroughRemainderAndGroups) {
    const int m = 3;
    for (int n = 1; n <= 9; n++) {
        RowMatrix src = matrix_new(m, n);
        // The destination has one column more than is copied; its -1.0 must survive, which exposes
        // a copy that runs past width n.
        RowMatrix dst = matrix_new(m, n + 1);
        for (int i = 0; i < m; i++) {
            for (int j = 0; j < n; j++) {
                // The elements all differ, so a value from a wrong row or column is caught: row 2,
                // column 3 holds 203.5.
                src[i][j] = 100.0 * i + j + 0.5;
            }
            for (int j = 0; j <= n; j++) {
                dst[i][j] = -1.0;
            }
        }
        matrix_copy(m, n, dst, src);
        for (int i = 0; i < m; i++) {
            for (int j = 0; j < n; j++) {
                EXPECT_EQ(dst[i][j], 100.0 * i + j + 0.5) << n << ": " << i << "," << j;
            }
            EXPECT_EQ(dst[i][n], -1.0) << "width " << n << " wrote past its end";
        }
        matrix_delete(m, n, src);
        matrix_delete(m, n + 1, dst);
    }
}

TEST(Matrix, CopyOfZeroRowsTouchesNothing) {
    RowMatrix src = matrix_new(1, 4);
    RowMatrix dst = matrix_new(1, 4);
    for (int j = 0; j < 4; j++) {
        src[0][j] = 1.0;
        dst[0][j] = 2.0;
    }
    matrix_copy(0, 4, dst, src);
    for (int j = 0; j < 4; j++) {
        EXPECT_EQ(dst[0][j], 2.0);
    }
    matrix_delete(1, 4, src);
    matrix_delete(1, 4, dst);
}

// That every row is an allocation of its own is counted by
// AllocFailure.MatrixNewLeavesNothingAllocated.
TEST(Matrix, DeleteTakesNullAndAnEmptyMatrix) {
    matrix_delete(4, 5, nullptr);
    RowMatrix empty = matrix_new(0, 0);
    EXPECT_NE(empty, nullptr);
    matrix_delete(0, 0, empty);
}
