/*
 * Checks the relaxation sweeps, which update a grid in place and only read its border. Interior
 * points are visited row by row, and each one already sees the new values above it and to its
 * left. Hand-worked and reference grids check the arithmetic, copies taken beforehand show what
 * must stay untouched, and pinned bits hold the result on the shared stream grid.
 */
#include "kernels/sor.h"

#include "pins.h"
#include "shared_stream.h"
#include "support/random.h"

#include <gtest/gtest.h>
#include <vector>

// Makes a grid with one value on its outer rows and columns and another within. The caller frees
// it with the same m and n.
static RowMatrix filled(int m, int n, double border, double inside) {
    RowMatrix g = matrix_new(m, n);
    for (int i = 0; i < m; i++) {
        for (int j = 0; j < n; j++) {
            bool edge = i == 0 || j == 0 || i == m - 1 || j == n - 1;
            g[i][j] = edge ? border : inside;
        }
    }
    return g;
}

TEST(Sor, ThreeByThreeCentreRelaxesToOnePointTwoFive) {
    RowMatrix g = filled(3, 3, 1.0, 0.0);
    // The old centre is 0, so only the neighbours contribute: 1.25 / 4 * (1 + 1 + 1 + 1) = 1.25,
    // with no rounding.
    sor_relax(3, 3, 1.25, g, 1);
    EXPECT_EQ(g[1][1], 1.25);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            if (i != 1 || j != 1) {
                EXPECT_EQ(g[i][j], 1.0);
            }
        }
    }
    matrix_delete(3, 3, g);
}

TEST(Sor, OmegaOneIsTheGaussSeidelAverage) {
    const int m = 5;
    const int n = 6;
    RandomStream* r = random_new(31);
    RowMatrix g = random_new_matrix(m, n, r);
    std::vector<std::vector<double>> ref(m, std::vector<double>(n));
    for (int i = 0; i < m; i++) {
        for (int j = 0; j < n; j++) {
            ref[(size_t)i][(size_t)j] = g[i][j];
        }
    }
    sor_relax(m, n, 1.0, g, 2);
    for (int sweep = 0; sweep < 2; sweep++) {
        for (size_t i = 1; i + 1 < m; i++) {
            for (size_t j = 1; j + 1 < n; j++) {
                // Updating ref in place matters: ref[i - 1][j] and ref[i][j - 1] are from this
                // sweep, the other two from the one before. The additions keep a fixed order
                // because the comparison is exact and another order may round differently.
                ref[i][j] = (ref[i - 1][j] + ref[i + 1][j] + ref[i][j - 1] + ref[i][j + 1]) / 4.0;
            }
        }
    }
    for (int i = 0; i < m; i++) {
        for (int j = 0; j < n; j++) {
            EXPECT_EQ(g[i][j], ref[(size_t)i][(size_t)j]) << i << "," << j;
        }
    }
    matrix_delete(m, n, g);
    random_delete(r);
}

TEST(Sor, GridsWithoutInteriorAndZeroSweepsAreUnchanged) {
    struct Case {
        int m, n, iterations;
    };
    // An interior point needs at least three rows and three columns. The last case has an interior
    // but asks for no sweeps.
    const Case cases[] = {{1, 1, 3}, {2, 2, 3}, {2, 7, 3}, {7, 2, 3}, {0, 0, 3}, {6, 6, 0}};
    for (const Case& c : cases) {
        RandomStream* r = random_new(5);
        RowMatrix g = random_new_matrix(c.m, c.n, r);
        RowMatrix before = matrix_new(c.m, c.n);
        matrix_copy(c.m, c.n, before, g);
        sor_relax(c.m, c.n, 1.25, g, c.iterations);
        for (int i = 0; i < c.m; i++) {
            for (int j = 0; j < c.n; j++) {
                // Bits are compared so that a change from 0.0 to -0.0 would show as well.
                EXPECT_EQ(bits_of(g[i][j]), bits_of(before[i][j])) << c.m << "x" << c.n;
            }
        }
        matrix_delete(c.m, c.n, g);
        matrix_delete(c.m, c.n, before);
        random_delete(r);
    }
}

TEST(Sor, BordersNeverChange) {
    RandomStream* r = random_new(77);
    RowMatrix g = random_new_matrix(8, 9, r);
    RowMatrix before = matrix_new(8, 9);
    matrix_copy(8, 9, before, g);
    sor_relax(8, 9, 1.25, g, 50);
    for (int i = 0; i < 8; i++) {
        for (int j = 0; j < 9; j++) {
            if (i == 0 || j == 0 || i == 7 || j == 8) {
                EXPECT_EQ(g[i][j], before[i][j]);
            }
        }
    }
    matrix_delete(8, 9, g);
    matrix_delete(8, 9, before);
    random_delete(r);
}

TEST(Sor, FlopsAreSixPerInteriorPointAndSweep) {
    // The count is (m - 1) * (n - 1) * 6 for each sweep: 99 * 99 * 6 = 58806.
    EXPECT_EQ(sor_flops(100, 100, 1), 58806.0);
    EXPECT_EQ(sor_flops(1000, 1000, 2), 11976012.0);
    // About 6.3e13, far beyond int, so the product has to be formed in double.
    EXPECT_EQ(sor_flops(100, 100, 1 << 30), 58806.0 * 1073741824.0);
}

TEST(Sor, SweepsOfTheSharedStreamGridHavePinnedBits) {
    RandomStream* r = shared_stream_for(&KERNEL_SOR, &SIZES_DEFAULT);
    RowMatrix g = random_new_matrix(100, 100, r);
    sor_relax(100, 100, SOR_OMEGA, g, 5);
    // The first, a middle and the last interior point; the hash below takes in the whole grid,
    // border included.
    EXPECT_EQ(bits_of(g[1][1]), 0x3fe133cf5fdfa704ull);
    EXPECT_EQ(bits_of(g[50][50]), 0x3fe1d59bbdd3cb86ull);
    EXPECT_EQ(bits_of(g[98][98]), 0x3fdd962d23a0e695ull);
    uint64_t h = 0;
    for (int i = 0; i < 100; i++) {
        h = h * 31 + bits_hash(g[i], 100);
    }
    EXPECT_EQ(h, 0x7b9208b1c63c0c75ull);
    matrix_delete(100, 100, g);
    random_delete(r);
}
