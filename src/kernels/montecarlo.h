#pragma once

struct RandomStream;

// Monte Carlo estimate of pi from points in the unit square.

constexpr int MONTECARLO_SEED = 113;

// Draws `samples` points (x then y) from a private generator seeded with
// MONTECARLO_SEED and returns (inside / samples) * 4.0, where inside counts
// the points with x*x + y*y <= 1.0. samples >= 1. Ends the process with
// status 1 if the generator cannot be allocated.
double montecarlo_pi(int samples);

// samples * 4.0.
double montecarlo_flops(int samples);

// The measurement by name (with Monte Carlo's description,
// measure/montecarlo.cpp): estimates of pi timed until one attempt lasts
// min_time seconds; shared is accepted and not used. Returns the rate in
// Mflops.
double measure_montecarlo(double min_time, RandomStream* shared);
