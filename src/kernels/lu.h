#pragma once

struct RandomStream;

#include "support/matrix.h"

// Factors the m x n matrix a in place by Gaussian elimination with partial
// pivoting: afterwards the multipliers of L (unit diagonal not stored) lie
// below the diagonal and U on and above it. pivot (min(m, n) ints) records
// the row exchanged with row j at step j; rows are exchanged by pointer.
// Returns 1 as soon as a pivot is exactly zero (either sign), else 0.
// m, n >= 0; the rows of a must be distinct arrays.
int lu_decompose(int m, int n, RowMatrix a, int* pivot);

// 2.0 * n * n * n / 3.0 in double: the leading term of the multiply-subtract
// pairs of the trailing updates (derivation beside the definition).
double lu_flops(int n);

// The measurement by name (with LU's description, measure/lu.cpp):
// copy-then-factor cycles of an n x n matrix drawn from shared, timed until
// one attempt lasts min_time seconds; returns the rate in Mflops. A failed
// allocation ends the process with status 1 and prints nothing.
double measure_lu(int n, double min_time, RandomStream* shared);
