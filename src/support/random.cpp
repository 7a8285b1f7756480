// Seeding forms lags[t] = j * 9069^(t+1) mod 2^31 for an odd starting value j,
// with the product split into 16-bit halves so that every intermediate fits a
// signed 32-bit int. Division and remainder truncate toward zero, which for
// seed 0 (made -1) leaves negative entries in the table; the draw in the
// header copes with them. The negation of the seed and the step that makes it
// odd wrap modulo 2^32, so INT_MIN becomes 2147483647.
#include "support/random.h"
#include "support/strict_fp.h"

#include "support/memory.h"

#include <stdlib.h>

static const int RANDOM_HALF = 65536;
static const int RANDOM_HIGH_HALF = 32768;
static const int RANDOM_MULTIPLIER = 9069;

// Fills r's table from seed, records the seed as passed, and sets the
// positions to 4 and 16.
static void random_seed_table(RandomStream* r, int seed) {
    r->initial_seed = seed;
    if (seed < 0) {
        seed = (int)(0u - (uint32_t)seed);
    }
    int j = seed < RANDOM_MODULUS ? seed : RANDOM_MODULUS;
    if (j % 2 == 0) {
        j = (int)((uint32_t)j - 1u);
    }
    int k0 = RANDOM_MULTIPLIER % RANDOM_HALF;
    int k1 = RANDOM_MULTIPLIER / RANDOM_HALF;
    int j0 = j % RANDOM_HALF;
    int j1 = j / RANDOM_HALF;
    for (int t = 0; t < RANDOM_LAGS; t++) {
        int p = j0 * k0;
        j1 = (p / RANDOM_HALF + j0 * k1 + j1 * k0) % RANDOM_HIGH_HALF;
        j0 = p % RANDOM_HALF;
        r->lags[t] = j0 + RANDOM_HALF * j1;
    }
    r->index_a = 4;
    r->index_b = 16;
}

RandomStream* random_new(int seed) {
    RandomStream* r = (RandomStream*)malloc(sizeof(RandomStream));
    if (r == nullptr) {
        return nullptr;
    }
    random_seed_table(r, seed);
    r->has_range = 0;
    r->low = 0.0;
    r->high = 1.0;
    r->span = 1.0;
    return r;
}

RandomStream* random_new_range(int seed, double low, double high) {
    RandomStream* r = random_new(seed);
    if (r == nullptr) {
        return nullptr;
    }
    r->has_range = 1;
    r->low = low;
    r->high = high;
    r->span = high - low;
    return r;
}

void random_delete(RandomStream* r) {
    free(r);
}

double* random_new_vector(int n, RandomStream* r) {
    double* v = memory_new_doubles(n);
    if (v == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < n; i++) {
        v[i] = random_next(r);
    }
    return v;
}

static void random_fill_row(double* row, int n, void* ctx) {
    RandomStream* r = (RandomStream*)ctx;
    for (int j = 0; j < n; j++) {
        row[j] = random_next(r);
    }
}

RowMatrix random_new_matrix(int m, int n, RandomStream* r) {
    return matrix_new_filled(m, n, random_fill_row, r);
}
