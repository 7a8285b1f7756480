#pragma once

// The kernels in the run order, one line each: the name of its description
// (a Kernel defined beside its measurement, src/measure/X.cpp). Everything
// that walks the kernels (the run, its check, the report, the record, the
// sweep) walks this list through KERNELS; nothing else names a kernel. A
// kernel is added with one line before the table's end.
#define KERNEL_TABLE(X)                                                                            \
    X(KERNEL_FFT)                                                                                  \
    X(KERNEL_SOR)                                                                                  \
    X(KERNEL_MONTECARLO)                                                                           \
    X(KERNEL_SPARSE)                                                                               \
    X(KERNEL_LU)                                                                                   \
    /* the end of the table */

// Each entry adds one to the count.
#define KERNEL_TABLE_ONE(description) +1 // NOLINT(bugprone-macro-parentheses)
constexpr int KERNEL_COUNT = 0 KERNEL_TABLE(KERNEL_TABLE_ONE);
#undef KERNEL_TABLE_ONE
