// Successive over-relaxation of the five-point stencil. The update is in
// place: the left neighbour and the row above already hold this sweep's
// values, the right neighbour and the row below the previous sweep's. That
// order is part of the result. Rows are distinct arrays, so the three row
// pointers of an update never alias.
#include "kernels/sor.h"
#include "support/clones.h"
#include "support/strict_fp.h"
#include "support/test_faults.h"

#include <assert.h>

VELTRIX2_CLONES static void sor_sweeps(int m, int n, double omega, RowMatrix g, int iterations) {
    double omega_over_four = omega * 0.25;
    double one_minus_omega = 1.0 - omega;
    for (int p = 0; p < iterations; p++) {
        for (int i = 1; i < m - 1; i++) {
            const double* __restrict above = g[i - 1];
            double* __restrict row = g[i];
            const double* __restrict below = g[i + 1];
            for (int j = 1; j < n - 1; j++) {
                row[j] = omega_over_four * (above[j] + below[j] + row[j - 1] + row[j + 1]) +
                         one_minus_omega * row[j];
            }
        }
        TEST_FAULT(sor_nudge, m, n, g);
    }
}

void sor_relax(int m, int n, double omega, RowMatrix g, int iterations) {
    assert(m >= 0 && n >= 0 && iterations >= 0);
    assert(g != nullptr || m == 0);
    sor_sweeps(m, n, omega, g, iterations);
}

// Each interior update is 6 operations: the three additions of the four
// neighbours, the multiply by omega / 4, the multiply by 1 - omega and the
// final addition. The count is charged over (m - 1) x (n - 1) points per
// sweep, a little more than the (m - 2) x (n - 2) interior the sweep updates.
double sor_flops(int m, int n, int iterations) {
    return (double)(m - 1) * (double)(n - 1) * (double)iterations * 6.0;
}
