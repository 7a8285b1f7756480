/*
 * Checks the compressed-row matrix product and the regular column pattern made for it. Row r owns
 * the entries from row[r] up to, but not including, row[r + 1]. The pattern gives every row nz / n
 * entries at columns 0, s, 2s and so on, where s is r divided by that count and at least 1. The
 * product is compared with a dense sum and then, on shared stream data, with pinned bits.
 */
#include "kernels/sparse.h"

#include "pins.h"
#include "shared_stream.h"
#include "support/memory.h"
#include "support/random.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <vector>

struct Pattern {
    std::vector<int> row;
    std::vector<int> col;
};

static Pattern pattern(int n, int nz) {
    Pattern p;
    // Starts at -1, which is no valid offset or column, so slots that sparse_pattern leaves
    // unwritten can be told apart. The extra offset closes the last row.
    p.row.assign((size_t)n + 1, -1);
    p.col.assign((size_t)nz, -1);
    sparse_pattern(n, nz / n, p.row.data(), p.col.data());
    return p;
}

static std::vector<int> columns(const Pattern& p, int r) {
    return std::vector<int>(p.col.begin() + p.row[(size_t)r], p.col.begin() + p.row[(size_t)r + 1]);
}

TEST(Sparse, DefaultSizesColumnPattern) {
    Pattern p = pattern(1000, 5000);
    // Rows 0 to 4 have step 0, raised to 1, and rows 5 to 9 have step 1, so all ten look alike.
    // Row 999 has step 999 / 5 = 199.
    for (int r = 0; r < 10; r++) {
        EXPECT_EQ(columns(p, r), (std::vector<int>{0, 1, 2, 3, 4})) << r;
    }
    EXPECT_EQ(columns(p, 10), (std::vector<int>{0, 2, 4, 6, 8}));
    EXPECT_EQ(columns(p, 999), (std::vector<int>{0, 199, 398, 597, 796}));
    EXPECT_EQ(p.row[1000], 5000);
}

TEST(Sparse, LargeSizesColumnPattern) {
    Pattern p = pattern(100000, 1000000);
    EXPECT_EQ(columns(p, 0), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(columns(p, 19), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(columns(p, 20), (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18}));
    std::vector<int> last;
    last.reserve(10);
    for (int i = 0; i < 10; i++) {
        // The step of the last row is 99999 / 10 = 9999, so its largest column is 89991, still
        // below the order.
        last.push_back(i * 9999);
    }
    EXPECT_EQ(columns(p, 99999), last);
    for (int r = 0; r < 100000; r++) {
        ASSERT_EQ(p.row[(size_t)r + 1] - p.row[(size_t)r], 10);
        for (int c : columns(p, r)) {
            ASSERT_LT(c, 100000);
        }
    }
}

TEST(Sparse, NonzerosNotAMultipleOfTheOrder) {
    // 7 / 3 gives 2 entries a row, so 6 are used and the seventh slot stays -1. The flops count
    // those 6 as well: 2 * 6 = 12.
    Pattern p = pattern(3, 7);
    EXPECT_EQ(p.row, (std::vector<int>{0, 2, 4, 6}));
    EXPECT_EQ(columns(p, 2), (std::vector<int>{0, 1}));
    EXPECT_EQ(p.col[6], -1);
    EXPECT_EQ(sparse_flops(3, 7, 1), 12.0);
}

TEST(Sparse, FlopsAreTwoPerStoredEntry) {
    EXPECT_EQ(sparse_flops(1000, 5000, 1), 10000.0);
    EXPECT_EQ(sparse_flops(100000, 1000000, 3), 6000000.0);
}

TEST(Sparse, ProductMatchesADenseReference) {
    // 4 x 5 with an empty row 2.
    const double dense[4][5] = {
        {1.5, 0, 0, -2, 0}, {0, 3, 0, 0, 0.25}, {0, 0, 0, 0, 0}, {7, 0, -1, 0, 2}};
    const double x[5] = {0.5, -1, 2, 4, 8};
    std::vector<int> row = {0};
    std::vector<int> col;
    std::vector<double> val;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 5; c++) {
            if (dense[r][c] != 0.0) {
                col.push_back(c);
                val.push_back(dense[r][c]);
            }
        }
        // Closes each row, empty ones too: the offsets become 0, 2, 4, 4, 7, and the repeated 4 is
        // row 2.
        row.push_back((int)col.size());
    }
    // Filled with 9 so that a row left unwritten, or added to instead of set, would show. Three
    // passes must give the same as one.
    double y[4] = {9, 9, 9, 9};
    sparse_multiply(4, y, val.data(), row.data(), col.data(), x, 3);
    for (int r = 0; r < 4; r++) {
        double expected = 0.0;
        for (int c = 0; c < 5; c++) {
            expected += dense[r][c] * x[c];
        }
        EXPECT_EQ(y[r], expected) << r;
    }
    EXPECT_EQ(y[2], 0.0);
}

TEST(Sparse, ProductOfTheSharedStreamDataHasPinnedBits) {
    const int n = 1000;
    const int nz = 5000;
    RandomStream* r = shared_stream_for(&KERNEL_SPARSE, &SIZES_DEFAULT);
    // x is drawn before val from the same stream; swapping the two would change both and with them
    // the pinned bits.
    double* x = random_new_vector(n, r);
    double* val = random_new_vector(nz, r);
    Pattern p = pattern(n, nz);
    double* y = memory_new_doubles(n);
    sparse_multiply(n, y, val, p.row.data(), p.col.data(), x, 1);
    EXPECT_EQ(bits_of(y[0]), 0x3ffc5266bc8b7de2ull);
    EXPECT_EQ(bits_of(y[500]), 0x3fdd7d9db11555b2ull);
    EXPECT_EQ(bits_of(y[999]), 0x3ff8284c692ddec8ull);
    EXPECT_EQ(bits_hash(y, n), 0xb609d98d35644f4eull);
    free(y);
    free(val);
    free(x);
    random_delete(r);
}
