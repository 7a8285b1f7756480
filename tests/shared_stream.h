#pragma once

#include "measure/measure.h"

struct RandomStream;

// The shared stream as each kernel of a default-size run receives it.

// A generator seeded like the benchmark's shared one, advanced past `draws`
// values: the stream as the kernel measured after them receives it.
RandomStream* shared_stream_after(long draws);

// Draws each measurement takes at default sizes, in the run order: the FFT
// data (two doubles a point), the SOR grid, nothing for Monte Carlo, the
// sparse x and its stored values, the LU matrix.
constexpr long DRAWS_FFT = 2L * SIZES_DEFAULT.fft_points;
constexpr long DRAWS_SOR = (long)SIZES_DEFAULT.sor_side * SIZES_DEFAULT.sor_side;
constexpr long DRAWS_SPARSE =
    SIZES_DEFAULT.sparse_order +
    (long)(SIZES_DEFAULT.sparse_nonzeros / SIZES_DEFAULT.sparse_order) * SIZES_DEFAULT.sparse_order;
constexpr long DRAWS_LU = (long)SIZES_DEFAULT.lu_side * SIZES_DEFAULT.lu_side;

// Draws taken from the shared stream before each kernel at default sizes.
constexpr long DRAWS_BEFORE_SOR = DRAWS_FFT;
constexpr long DRAWS_BEFORE_SPARSE = DRAWS_BEFORE_SOR + DRAWS_SOR;
constexpr long DRAWS_BEFORE_LU = DRAWS_BEFORE_SPARSE + DRAWS_SPARSE;
