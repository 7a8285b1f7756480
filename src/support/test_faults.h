#pragma once

// Named points where the test build plants faults in the kernels, for the
// tests of the run's check and of the comparisons. Each point is one line in
// its kernel: a macro that is empty (or gives its value unchanged) in every
// build but the test build, compiled with VELTRIX2_TEST_FAULTS, whose
// support/test_faults.cpp holds each fault's logic. There a fault acts only
// when the environment variable VELTRIX2_TEST_FAULT names it.
//
//   TEST_FAULT(point, args...)               may change what the args point to
//   TEST_FAULT_SKIP(point, args...)          may go on with the loop's next round
//   TEST_FAULT_VALUE(point, value, args...)  value, or what the fault makes of it

#ifdef VELTRIX2_TEST_FAULTS
#include "support/matrix.h"

#define TEST_FAULT(point, ...) test_fault_##point(__VA_ARGS__)
#define TEST_FAULT_SKIP(point, ...)                                                                \
    if (test_fault_##point(__VA_ARGS__))                                                           \
    continue
#define TEST_FAULT_VALUE(point, value, ...) test_fault_##point(value, __VA_ARGS__)

// fft-twiddle: the last stage's first twiddle w_imag negated for its
// butterflies (the recurrence goes on from the true value).
double test_fault_fft_twiddle(double w_imag, int bit, int logn, int a);
// fft-output: one output of every inverse transform moved by 5e-10.
void test_fault_fft_output(int len, double* data);
// sor-nudge: the grid's middle point moved by 1e-6 after every sweep.
void test_fault_sor_nudge(int m, int n, RowMatrix g);
// sparse-swap: rows 2 and 3 of the product written to each other's place
// (true: the row's sum is written).
bool test_fault_sparse_swap(int r, int m, double* y, double sum);
// sparse-boundary: the start of row 8 moved on by one entry.
void test_fault_sparse_boundary(int n, int* row);
// lu-skip: the elimination of the last element of the last row skipped in
// the first column (true: skip it).
bool test_fault_lu_skip(int j, int ii, int jj, int m, int n);
// slow-LU-10: one more factorisation for every ten cycles of an attempt,
// its operations not counted: the extra cycles, added to `none` (0).
int test_fault_slow_lu_10(int none, int cycles);
// no-exec: a worker's executing of the program's own file fails as under a
// user-mode emulator: the error it fails with (ENOEXEC), else `none` (0).
int test_fault_no_exec(int none, int cpu);
// no-reply: a worker ends with status 0 without sending its sample: true
// to end it so, else `none` (false).
bool test_fault_no_reply(bool none, int fd);
#else
#define TEST_FAULT(point, ...) ((void)0)
#define TEST_FAULT_SKIP(point, ...) ((void)0)
#define TEST_FAULT_VALUE(point, value, ...) (value)
#endif
