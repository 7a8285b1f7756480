#pragma once

#include "check/answers.h"
#include "measure/kernel.h"
#include "support/random.h"

#include <stdint.h>

// A kernel's outputs as the check reads them: in blocks (answers.h), bit for
// bit against the known ones, for finite values, and by projections.

// The number of blocks of o: each row in pieces of at most CHECK_BLOCK.
int check_block_count(const KernelOutputs* o);

// The digests of o: *digest over every output double row by row, *exact
// over the integer outputs (0 when o has none) and, when blocks is not null,
// one digest per block (check_block_count(o) of them). Every value is taken
// by its bit pattern (support/digest.h).
void check_digests(const KernelOutputs* o, uint64_t* digest, uint64_t* exact, uint64_t* blocks);

// Compares o bit for bit with known: the integer outputs one by one, then
// each block's digest. Returns true when all agree. Otherwise writes what
// differs first to text (at most size bytes): the integer output and both
// values, or the block and its first computed value, with `where` (" of the
// timed work", or "") after the name of the outputs.
bool check_same(const CheckKnown* known, const KernelOutputs* o, const char* where, char* text,
                int size);

// True when every output double of o is finite; otherwise writes the first
// that is not to text (at most size bytes), `where` as in check_same.
bool check_finite(const KernelOutputs* o, const char* where, char* text, int size);

// The projections of o: p[j] = sum over every output double o_i (row by
// row) of r_j(i) * o_i, where the signs r_j(i) = +1 or -1 are fixed
// pseudo-random bits (a SplitMix64 sequence per projection, one 64-bit
// word per 64 outputs). Sums are compensated (Neumaier): each is within
// 2u |p[j]| + 4 n u^2 sum |o_i| of the exact sum, u = 2^-53, n outputs.
void check_project(const KernelOutputs* o, double* p);

// The 2-norm of the output doubles of o: the square root of the sum of their
// squares, in row order.
double check_norm(const KernelOutputs* o);

// How far outputs are from an input drawn again from a generator.
struct CheckDrawnDistance {
    double distance;       // the 2-norm of the outputs minus the draws
    double norm;           // the 2-norm of the draws (check_norm of them)
    int farthest;          // the index, in row order, of the largest difference
                           // (a NaN counting as the largest)
    double farthest_input; // the draw at that index
};

// Compares the outputs of o, in row order, with as many successive draws of
// r (random_next), one draw an output, and writes the distance to *d. Holds
// no copy of the draws.
void check_distance_drawn(const KernelOutputs* o, RandomStream* r, CheckDrawnDistance* d);
