#pragma once

#include <stdint.h>

// Test support: bit patterns of doubles for pinning results exactly, the
// shared stream as each kernel receives it, and the measurements by name.

// The 64 bits of v.
uint64_t bits_of(double v);

// FNV-1a over the bit patterns of values[0 .. n-1], in order.
uint64_t bits_hash(const double* values, int n);

struct RandomStream;

// A generator seeded like the benchmark's shared one, advanced past `draws`
// values: the stream as the kernel measured after them receives it.
RandomStream* shared_stream_after(int draws);

// Draws taken from the shared stream before each kernel at default sizes.
constexpr int DRAWS_BEFORE_SOR = 2 * 1024;
constexpr int DRAWS_BEFORE_SPARSE = DRAWS_BEFORE_SOR + 100 * 100;
constexpr int DRAWS_BEFORE_LU = DRAWS_BEFORE_SPARSE + 1000 + 5000;

// The five measurements, by run order.
enum Routine { FFT, SOR, MONTECARLO, SPARSE, LU };

// Runs one measurement at the default sizes with a minimum time of 0 on
// shared and returns its rate.
double run_measurement(Routine routine, RandomStream* shared);
