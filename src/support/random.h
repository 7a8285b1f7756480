#pragma once

#include "support/matrix.h"

#include <stdint.h>

// Lagged subtractive generator over 17 ints, seeded by a multiplicative
// congruential sequence. Every input value of the benchmark comes from it.

constexpr int RANDOM_LAGS = 17;
constexpr int RANDOM_MODULUS = 2147483647;
constexpr double RANDOM_SCALE = 1.0 / 2147483647.0;

struct RandomStream {
    int lags[RANDOM_LAGS];
    int initial_seed;
    int index_a;
    int index_b;
    int has_range;
    double low;
    double high;
    double span;
};

// Allocates a generator seeded with `seed` drawing values in [0, 1).
// Returns null if the allocation fails; release with random_delete.
RandomStream* random_new(int seed);

// As random_new, drawing (value in [0, 1)) * (high - low) + low.
RandomStream* random_new_range(int seed, double low, double high);

// Releases r; null is accepted.
void random_delete(RandomStream* r);

// Allocates n doubles (n >= 0) filled with successive draws of r, element 0
// first. Returns null if the allocation fails; the caller frees the array.
double* random_new_vector(int n, RandomStream* r);

// Allocates an m x n RowMatrix filled row by row, each row from its first
// element to its last, with successive draws of r. Returns null (leaving
// nothing allocated) if any allocation fails; release with matrix_delete.
RowMatrix random_new_matrix(int m, int n, RandomStream* r);

// One step of the generator on a table and positions held by the caller:
// k = lags[*a] - lags[*b] (plus the modulus when negative) is stored at *b,
// both positions step down by one modulo 17, and k is returned. The
// difference is taken modulo 2^32 so that no seed leads to signed overflow.
// A loop that keeps a stream's table and positions in its own locals through
// this step, and stores them back once after it, draws exactly what
// random_next would; the compiler then holds the positions in registers.
// The table is taken as an array, not a pointer, so that g++ addresses both
// of its entries from the table and the positions, instead of first forming
// the address of lags[*b] in a register of its own on every draw.
// Position is int (a stream's own fields) or unsigned (such a loop's locals:
// a position is never negative, and an unsigned one in a register already
// indexes the table, where an int is sign-extended first on every draw).
template <typename Position>
inline int random_step(int (&lags)[RANDOM_LAGS], Position* a, Position* b) {
    int k = (int)((uint32_t)lags[*a] - (uint32_t)lags[*b]);
    if (k < 0) {
        k += RANDOM_MODULUS;
    }
    lags[*b] = k;
    *a = __builtin_expect(*a == 0, 0) ? (Position)(RANDOM_LAGS - 1) : *a - 1;
    *b = __builtin_expect(*b == 0, 0) ? (Position)(RANDOM_LAGS - 1) : *b - 1;
    return k;
}

// The unit draw of a step's k: k * RANDOM_SCALE, in [0, 1).
inline double random_unit(int k) {
    return (double)k * RANDOM_SCALE;
}

// The next value: random_step on r's table and positions, giving
// random_unit(k), scaled into the range for a ranged generator.
inline double random_next(RandomStream* r) {
    double u = random_unit(random_step(r->lags, &r->index_a, &r->index_b));
    if (r->has_range == 0) {
        return u;
    }
    return u * r->span + r->low;
}
