#pragma once

struct RandomStream;

#include "support/matrix.h"

constexpr double SOR_OMEGA = 1.25;

// `iterations` Gauss-Seidel sweeps over the interior of the m x n grid g, in
// place, rows then columns ascending: g[i][j] = omega / 4 * (up + down + left
// + right) + (1 - omega) * g[i][j], the neighbours summed in that order.
// Borders never change; grids below 3 x 3 have no interior. The rows of g
// must be distinct arrays. m, n, iterations >= 0.
void sor_relax(int m, int n, double omega, RowMatrix g, int iterations);

// (m - 1) * (n - 1) * iterations * 6.0: six operations an update (derivation
// beside the definition).
double sor_flops(int m, int n, int iterations);

// The measurement by name (with SOR's description, measure/sor.cpp): SOR
// sweeps (omega = SOR_OMEGA) over a side x side grid drawn from shared,
// timed until one attempt lasts min_time seconds; returns the rate in Mflops.
double measure_sor(int side, double min_time, RandomStream* shared);
