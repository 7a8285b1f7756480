#pragma once

#include "support/random.h"

// The five measurements. Each builds its kernel's input from `shared` in the
// kernel's order, times the kernel with the shared measurement loop until one
// attempt lasts min_time seconds, releases everything it allocated and
// returns the rate in Mflops. A failed allocation ends the process with
// status 1 (with one line on standard error, except for LU).

// The seed of the generator that every measurement draws its input from.
constexpr int SHARED_SEED = 101010;

// The problem sizes of one run.
struct ProblemSizes {
    int fft_points;      // complex points of the transform
    int sor_side;        // the SOR grid is side x side
    int sparse_order;    // the sparse matrix is order x order
    int sparse_nonzeros; // requested nonzeros (nonzeros / order per row)
    int lu_side;         // the LU matrix is side x side
};

// The default sizes, and those selected by "-large".
constexpr ProblemSizes SIZES_DEFAULT = {1024, 100, 1000, 5000, 100};
constexpr ProblemSizes SIZES_LARGE = {1048576, 1000, 100000, 1000000, 1000};

// Forward and inverse transform pairs on n complex points drawn from shared;
// prints the two FFT diagnostic lines after the final attempt.
double measure_fft(int n, double min_time, RandomStream* shared);

// SOR sweeps (omega = SOR_OMEGA) over a side x side grid drawn from shared.
double measure_sor(int side, double min_time, RandomStream* shared);

// Monte Carlo estimates of pi; shared is accepted and not used.
double measure_montecarlo(double min_time, RandomStream* shared);

// Products of an n x n matrix with nz / n entries per row by a vector; x,
// then the values, drawn from shared. Requires n <= nz and nz / n <= n;
// other sizes end the process with status 1 and a line on standard error.
double measure_sparse(int n, int nz, double min_time, RandomStream* shared);

// Copy-then-factor cycles of an n x n matrix drawn from shared. A failed
// allocation ends the process with status 1 and prints nothing.
double measure_lu(int n, double min_time, RandomStream* shared);
