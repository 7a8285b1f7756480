#pragma once

// Monte Carlo estimate of pi from points in the unit square.

constexpr int MONTECARLO_SEED = 113;

// Draws `samples` points (x then y) from a private generator seeded with
// MONTECARLO_SEED and returns (inside / samples) * 4.0, where inside counts
// the points with x*x + y*y <= 1.0. samples >= 1. Ends the process with
// status 1 if the generator cannot be allocated.
double montecarlo_pi(int samples);

// samples * 4.0.
double montecarlo_flops(int samples);
