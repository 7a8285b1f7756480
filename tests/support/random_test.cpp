/*
 * Pins the generator's exact output: known tables and draws for fixed seeds, the rule that builds
 * the table from a seed, and the scaling to a range. For vectors and matrices a twin with the same
 * seed supplies the expected draws, so both streams must take the same number of draws to stay
 * comparable.
 */
#include "support/matrix.h"
#include "support/random.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>

// The integer k of the next draw, read back from the slot the draw writes.
static int next_integer(RandomStream* r) {
    // The slot is saved before the draw, which moves index_b on.
    int slot = r->index_b;
    random_next(r);
    return r->lags[slot];
}

TEST(Random, Seed101010MatchesTheKnownTableAndDraws) {
    RandomStream* r = random_new(101010);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->lags[0], 916050621);
    EXPECT_EQ(r->lags[16], 1309461501);
    EXPECT_EQ(r->initial_seed, 101010);
    const int expected[5] = {719964560, 1497327055, 2087029519, 2015345999, 856232080};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(next_integer(r), expected[i]) << "draw " << i;
    }
    random_delete(r);

    // A fresh generator starts the sequence again, and the same draws now appear as fractions of
    // 2147483647: 719964560 / 2147483647 is about 0.33526.
    r = random_new(101010);
    EXPECT_EQ(random_next(r), 0.33525962398166753);
    EXPECT_EQ(random_next(r), 0.6972472442766872);
    EXPECT_EQ(random_next(r), 0.9718488529193443);
    random_delete(r);
}

TEST(Random, Seed113MatchesTheKnownValues) {
    RandomStream* r = random_new(113);
    EXPECT_EQ(random_next(r), 0.2915372323671064);
    EXPECT_EQ(random_next(r), 0.3956656234318696);
    random_delete(r);
}

TEST(Random, TableIsSeedTimesPowersOfMultiplierModulo2To31) {
    const int seeds[] = {1, 3, 101010, 113, 65537, 2147483645, 2147483647};
    for (int seed : seeds) {
        RandomStream* r = random_new(seed);
        // An even seed counts as the odd number below it, so 101010 builds the table of 101009.
        uint64_t j = (uint64_t)(seed % 2 == 0 ? seed - 1 : seed);
        for (int t = 0; t < RANDOM_LAGS; t++) {
            // Seed 1 gives 9069, then 9069 * 9069 = 82246761. j stays below 2^31, so the product
            // fits in 64 bits.
            j = (j * 9069u) % 2147483648u;
            EXPECT_EQ((uint64_t)r->lags[t], j) << "seed " << seed << " t " << t;
        }
        EXPECT_EQ(r->index_a, 4);
        EXPECT_EQ(r->index_b, 16);
        random_delete(r);
    }
}

TEST(Random, SeedsThatShareATableGiveTheSameSequence) {
    struct Pair {
        int seed;
        int twin;
    };
    // The twins cover the even step down (2 to 1), the dropped sign (-5 to 5), INT_MIN, whose
    // magnitude no int holds, and both rules together: -101010 becomes 101010, then 101009.
    const Pair pairs[] = {{1, 2}, {-5, 5}, {INT_MIN, INT_MAX}, {-101010, 101009}};
    for (const Pair& p : pairs) {
        RandomStream* a = random_new(p.seed);
        RandomStream* b = random_new(p.twin);
        EXPECT_EQ(a->initial_seed, p.seed);
        EXPECT_EQ(b->initial_seed, p.twin);
        for (int i = 0; i < 100; i++) {
            ASSERT_EQ(random_next(a), random_next(b)) << p.seed << " draw " << i;
        }
        random_delete(a);
        random_delete(b);
    }
}

TEST(Random, Seed0LeavesNegativeTableAndWrapsTheDifference) {
    RandomStream* r = random_new(0);
    // Zero is even, so the step down makes it -1 and the products turn negative: -9069, then -9069
    // * 9069 = -82246761.
    EXPECT_EQ(r->lags[0], -9069);
    EXPECT_EQ(r->lags[1], -82246761);
    const int expected[6] = {1932896112, 1151741743, 199507440, 348819376, 1571639408, 1495237536};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(next_integer(r), expected[i]) << "draw " << i;
    }
    for (int i = 0; i < 1000; i++) {
        double v = random_next(r);
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
    }
    random_delete(r);
}

TEST(Random, RangeScalesTheUnitDraw) {
    RandomStream* unit = random_new(4242);
    RandomStream* range = random_new_range(4242, 2.0, 4.0);
    EXPECT_EQ(range->has_range, 1);
    EXPECT_EQ(range->span, 2.0);
    EXPECT_EQ(unit->has_range, 0);
    EXPECT_EQ(unit->low, 0.0);
    EXPECT_EQ(unit->high, 1.0);
    EXPECT_EQ(unit->span, 1.0);
    for (int i = 0; i < 1000; i++) {
        double u = random_next(unit);
        // A unit draw of 0.25 becomes 0.25 * 2.0 + 2.0 = 2.5.
        ASSERT_EQ(random_next(range), u * 2.0 + 2.0);
    }
    random_delete(unit);
    random_delete(range);
}

TEST(Random, VectorTakesSuccessiveDraws) {
    RandomStream* r = random_new(7);
    RandomStream* twin = random_new(7);
    double* v = random_new_vector(5, r);
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(v[i], random_next(twin));
    }
    // Equal sixth draws show that the vector took five values from r, no more and no fewer.
    EXPECT_EQ(random_next(r), random_next(twin));
    free(v);
    random_delete(r);
    random_delete(twin);
}

TEST(Random, MatrixFillsRowByRow) {
    RandomStream* r = random_new(7);
    RandomStream* twin = random_new(7);
    RowMatrix a = random_new_matrix(2, 3, r);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 3; j++) {
            // a[1][0] must be the fourth draw, after the three of row 0.
            EXPECT_EQ(a[i][j], random_next(twin)) << i << "," << j;
        }
    }
    EXPECT_EQ(random_next(r), random_next(twin));
    matrix_delete(2, 3, a);
    random_delete(r);
    random_delete(twin);
}
