#pragma once

// A dense m x n matrix held as a table of m row pointers, each row a separate
// array of n doubles. The dimensions travel beside the table in every call.
typedef double** RowMatrix;

// Allocates an m x n matrix (m, n >= 0) with uninitialised elements. Returns
// null, leaving nothing allocated, if the table or any row cannot be had.
// Release with matrix_delete.
RowMatrix matrix_new(int m, int n);

// As matrix_new, each row handed to fill(row, n, ctx) as soon as it is
// allocated (before the next one is), when fill is not null.
RowMatrix matrix_new_filled(int m, int n, void (*fill)(double* row, int n, void* ctx), void* ctx);

// Allocates the table of m row pointers alone; null on failure.
// matrix_delete(r, n, a) releases a table whose first r rows are allocated.
RowMatrix matrix_new_table(int m);

// Releases rows m-1 down to 0 and then the table; a null a is accepted.
// n is not needed.
void matrix_delete(int m, int n, RowMatrix a);

// dst[i][j] = src[i][j] for all i < m, j < n; both have m rows of at least n
// elements. Each row is copied n & 3 elements singly, then in groups of four.
// No row of dst may overlap a row of src (the definition assumes so).
void matrix_copy(int m, int n, RowMatrix dst, const double* const* src);
