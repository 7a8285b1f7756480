#pragma once

#include "measure/kernel.h"
#include "measure/sizes.h"
#include "support/random.h"
#include "timing/loop.h"

// Measuring a kernel: its problem built from the shared generator, its work
// timed with the shared measurement loop until one attempt lasts min_time
// seconds, and what the final attempt measured.

// Times k's work on problem (built by k->build at sizes *s), the first
// attempt with first_cycles cycles (1 for a new measurement), and returns
// what the final attempt measured. watch, when not null, sees every attempt.
// The problem is left as the final attempt left it.
Measurement measure_problem(const Kernel* k, void* problem, const ProblemSizes* s, double min_time,
                            int first_cycles, const LoopWatch* watch);

// Builds k's problem at sizes *s from shared, measures it (as
// measure_problem) and releases it.
Measurement measure_kernel(const Kernel* k, const ProblemSizes* s, double min_time,
                           RandomStream* shared, const LoopWatch* watch);

// The five measurements by name, each a use of its kernel's description:
// each builds its kernel's input from `shared` in the kernel's order, times
// the kernel until one attempt lasts min_time seconds, releases everything
// it allocated and returns the rate in Mflops. A failed allocation ends the
// process with status 1 (with one line on standard error, except for LU).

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
