#pragma once

struct RandomStream;

// Sparse matrix times vector in compressed-row form: the entries of row r are
// positions row[r] .. row[r+1]-1 of col (column index) and val (value).

// `iterations` times, y[r] = sum over the entries i of row r, in order, of
// x[col[i]] * val[i], for r = 0 .. m-1. An empty row gives 0.0. Writes only
// y; y must not overlap val, row, col or x (the definition assumes so).
// m >= 0, iterations >= 0, and every column index lies inside x.
void sparse_multiply(int m, double* y, const double* val, const int* row, const int* col,
                     const double* x, int iterations);

// ((nz / n) * n) * 2.0 * iterations: a multiply and an add per stored entry,
// for the (nz / n) * n entries actually stored. n >= 1.
double sparse_flops(int n, int nz, int iterations);

// The measurement's pattern for an n x n matrix with nr >= 1 entries per row:
// row[0] = 0, row[r+1] = row[r] + nr, and row r's columns are 0, step,
// 2 step, ..., (nr - 1) step with step = r / nr raised to 1. row has n + 1
// ints, col at least nr * n.
void sparse_pattern(int n, int nr, int* row, int* col);

// The measurement by name (with the sparse product's description,
// measure/sparse.cpp): products of an n x n matrix with nz / n entries per
// row by a vector; x, then the values, drawn from shared; timed until one
// attempt lasts min_time seconds; returns the rate in Mflops. Requires
// n <= nz and nz / n <= n; other sizes end the process with status 1 and a
// line on standard error.
double measure_sparse(int n, int nz, double min_time, RandomStream* shared);
