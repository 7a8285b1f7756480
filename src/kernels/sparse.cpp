// Rows are independent, but within a row the sum is formed in entry order
// from 0.0; the order of that sum is part of the result. val and col are read
// sequentially, x indirectly, and y is written once per row.
#include "kernels/sparse.h"
#include "support/clones.h"
#include "support/strict_fp.h"
#include "support/test_faults.h"

#include <assert.h>

VELTRIX2_CLONES static void sparse_products(int m, double* __restrict y,
                                            const double* __restrict val, const int* __restrict row,
                                            const int* __restrict col, const double* __restrict x,
                                            int iterations) {
    // Clang unrolls each of these loops (the products by 2, the rows and
    // the sum by 8), each behind a remainder loop, and rows of 5 or 10
    // entries pay those set-ups on every row: about a tenth of the rate at
    // the default size. All three stay rolled, as g++ leaves them.
#if defined(__clang__)
#pragma clang loop unroll(disable)
#endif
    for (int p = 0; p < iterations; p++) {
#if defined(__clang__)
#pragma clang loop unroll(disable)
#endif
        for (int r = 0; r < m; r++) {
            double sum = 0.0;
            int end = row[r + 1];
#if defined(__clang__)
#pragma clang loop unroll(disable)
#endif
            for (int i = row[r]; i < end; i++) {
                sum += x[col[i]] * val[i];
            }
            TEST_FAULT_SKIP(sparse_swap, r, m, y, sum);
            y[r] = sum;
        }
    }
}

void sparse_multiply(int m, double* y, const double* val, const int* row, const int* col,
                     const double* x, int iterations) {
    assert(m >= 0 && iterations >= 0);
    assert((y != nullptr && row != nullptr) || m == 0);
    sparse_products(m, y, val, row, col, x, iterations);
}

// One multiply and one add per stored entry; the stored count truncates nz
// to whole rows of nz / n entries.
double sparse_flops(int n, int nz, int iterations) {
    int stored = (nz / n) * n;
    return (double)stored * 2.0 * (double)iterations;
}

void sparse_pattern(int n, int nr, int* row, int* col) {
    assert(n >= 0 && nr >= 1 && row != nullptr && (col != nullptr || n == 0));
    row[0] = 0;
    for (int r = 0; r < n; r++) {
        int start = row[r];
        int step = r / nr;
        row[r + 1] = start + nr;
        if (step < 1) {
            step = 1;
        }
        for (int i = 0; i < nr; i++) {
            col[start + i] = i * step;
        }
    }
    TEST_FAULT(sparse_boundary, n, row);
}
