// Right-looking elimination. Step j finds the first row of largest magnitude
// in column j (strict comparison, so ties keep the earlier row and NaN is
// never chosen below the diagonal), swaps row pointers, scales the column by
// one reciprocal, and updates the trailing rows one by one, each in column
// order. Rows are distinct arrays, so the pivot row never aliases the row
// being updated.
#include "kernels/lu.h"
#include "support/clones.h"
#include "support/strict_fp.h"
#include "support/test_faults.h"

#include <assert.h>
#include <math.h>

VELTRIX2_CLONES static int lu_factor(int m, int n, RowMatrix a, int* pivot) {
    int minmn = m < n ? m : n;
    for (int j = 0; j < minmn; j++) {
        int jp = j;
        double t = fabs(a[j][j]);
        for (int i = j + 1; i < m; i++) {
            double ab = fabs(a[i][j]);
            if (ab > t) {
                jp = i;
                t = ab;
            }
        }
        pivot[j] = jp;

        if (a[jp][j] == 0.0) {
            return 1;
        }
        if (jp != j) {
            double* swap = a[j];
            a[j] = a[jp];
            a[jp] = swap;
        }

        if (j < m - 1) {
            double recp = 1.0 / a[j][j];
            for (int k = j + 1; k < m; k++) {
                a[k][j] *= recp;
            }
        }

        if (j < minmn - 1) {
            const double* __restrict p = a[j];
            for (int ii = j + 1; ii < m; ii++) {
                double* __restrict r = a[ii];
                double f = r[j];
                // Left to itself clang checks the two rows for overlap on
                // every row, though they are distinct, and vectorises at
                // least 32 elements a step, so the short rows of a small
                // matrix run largely in the scalar tail. One vector a step
                // and no check: the same element-wise operations.
#if defined(__clang__)
#pragma clang loop vectorize(assume_safety) interleave_count(1) unroll(disable)
#endif
                for (int jj = j + 1; jj < n; jj++) {
                    TEST_FAULT_SKIP(lu_skip, j, ii, jj, m, n);
                    r[jj] -= f * p[jj];
                }
            }
        }
    }
    return 0;
}

int lu_decompose(int m, int n, RowMatrix a, int* pivot) {
    assert(m >= 0 && n >= 0);
    assert((a != nullptr && pivot != nullptr) || m == 0 || n == 0);
    return lu_factor(m, n, a, pivot);
}

// Step j updates (n - j - 1)^2 trailing elements with one multiply and one
// subtract each; summed over j that is 2 * (n - 1) n (2n - 1) / 6, whose
// leading term 2n^3 / 3 is the count charged. The pivot search, the
// multipliers and the copy of the matrix are not counted.
double lu_flops(int n) {
    double nd = (double)n;
    return 2.0 * nd * nd * nd / 3.0;
}
