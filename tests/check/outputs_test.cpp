// The check's reading of outputs: blocks and their digests, the naming of the
// first difference, finiteness, and the projections' behaviour.
#include "check/outputs.h"

#include "pins.h"
#include "support/random.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string>
#include <vector>

// Outputs over rows of a matrix held in `values` (row_count x row_length).
struct Fixture {
    std::vector<double> values;
    std::vector<const double*> rows;
    std::vector<int> ints;
    KernelOutputs o;

    Fixture(int row_count, int row_length, int int_count = 0)
        : values((size_t)row_count * (size_t)row_length), ints((size_t)int_count) {
        for (size_t i = 0; i < values.size(); i++) {
            values[i] = 0.25 + (double)i / 8.0;
        }
        for (int r = 0; r < row_count; r++) {
            rows.push_back(values.data() + (size_t)r * (size_t)row_length);
        }
        for (int i = 0; i < int_count; i++) {
            ints[(size_t)i] = 3 * i;
        }
        o = KernelOutputs{rows.data(), row_count, row_length, int_count > 0 ? ints.data() : nullptr,
                          int_count,   0};
    }
};

// The known answers of f's outputs as they stand; blocks must outlive them.
static CheckKnown known_of(const Fixture& f, std::vector<uint64_t>* blocks) {
    blocks->resize((size_t)check_block_count(&f.o));
    CheckKnown k = {};
    check_digests(&f.o, &k.digest, &k.exact, blocks->data());
    k.blocks = blocks->data();
    k.block_count = (int)blocks->size();
    k.ints = f.ints.empty() ? nullptr : f.ints.data();
    k.int_count = (int)f.ints.size();
    return k;
}

TEST(CheckOutputs, BlocksAreWholeRowsOrPiecesOf1024) {
    struct Shape {
        int rows;
        int length;
        std::vector<std::pair<int, int>> blocks; // first and count, in row order
    };
    const Shape shapes[] = {
        {1, 1, {{0, 1}}},
        {1, 2500, {{0, 1024}, {1024, 1024}, {2048, 452}}},
        {3, 5, {{0, 5}, {5, 5}, {10, 5}}},
        {2, 1100, {{0, 1024}, {1024, 76}, {1100, 1024}, {2124, 76}}},
    };
    for (const Shape& shape : shapes) {
        Fixture f(shape.rows, shape.length);
        std::vector<uint64_t> blocks;
        CheckKnown k = known_of(f, &blocks);
        ASSERT_EQ(k.block_count, (int)shape.blocks.size());
        for (size_t b = 0; b < shape.blocks.size(); b++) {
            auto [first, count] = shape.blocks[b];
            EXPECT_EQ(blocks[b], bits_hash(f.values.data() + first, count))
                << shape.rows << " x " << shape.length << " block " << b;
        }
        EXPECT_EQ(k.digest, bits_hash(f.values.data(), (int)f.values.size()));
        EXPECT_EQ(k.exact, 0u);
    }
}

TEST(CheckOutputs, NamesTheFirstDifferenceAndItsFirstValue) {
    struct Change {
        const char* what;
        int rows;
        int length;
        int ints;
        int at;       // the output changed (row order), or -1
        double value; // its new value
        int int_at;   // the integer output changed, or -1
        const char* text;
    };
    const Change table[] = {
        {"nothing", 1, 2500, 0, -1, 0.0, -1, ""},
        {"the last bit of one output", 1, 2500, 0, 1500, 0x1.7760000000001p+7, -1,
         "outputs 1024 to 2047 differ from the known ones; the first of them is 128.25"},
        {"an output in the last, short block", 1, 2500, 0, 2499, 1.0, -1,
         "outputs 2048 to 2499 differ from the known ones; the first of them is 256.25"},
        {"a row of a matrix", 4, 100, 0, 250, 3.0, -1,
         "row 2 differs from the known one; its first value is 25.25"},
        {"a piece of a long row", 2, 1100, 0, 2150, 3.0, -1,
         "row 1, columns 1024 to 1099 differs from the known one; its first value is 265.75"},
        {"the single output", 1, 1, 1, 0, 3.0, -1, "output 0 differs from the known one; it is 3"},
        {"an integer output before the blocks", 4, 100, 10, 250, 3.0, 7,
         "integer output 7 is 22, the known one 21"},
    };
    for (const Change& c : table) {
        Fixture f(c.rows, c.length, c.ints);
        std::vector<uint64_t> blocks;
        CheckKnown k = known_of(f, &blocks);
        std::vector<int> known_ints = f.ints;
        k.ints = known_ints.empty() ? nullptr : known_ints.data();
        if (c.at >= 0) {
            f.values[(size_t)c.at] = c.value;
        }
        if (c.int_at >= 0) {
            f.ints[(size_t)c.int_at] += 1;
        }
        char text[256] = "";
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check_same(&k, &f.o, "", text, (int)sizeof text), c.at < 0);
        EXPECT_EQ(std::string(text), c.text);
    }
    // Zero and negative zero are different bits.
    Fixture z(1, 2);
    z.values[0] = 0.0;
    std::vector<uint64_t> zero_blocks;
    CheckKnown zk = known_of(z, &zero_blocks);
    z.values[0] = -0.0;
    char zero_text[256] = "";
    EXPECT_FALSE(check_same(&zk, &z.o, "", zero_text, (int)sizeof zero_text));
    EXPECT_EQ(std::string(zero_text),
              "outputs 0 to 1 differ from the known ones; the first of them is -0");
    // The place the outputs came from goes after their name.
    Fixture f(4, 100);
    std::vector<uint64_t> blocks;
    CheckKnown k = known_of(f, &blocks);
    f.values[399] = NAN;
    char text[256] = "";
    EXPECT_FALSE(check_same(&k, &f.o, " of the timed work", text, (int)sizeof text));
    EXPECT_EQ(std::string(text),
              "row 3 of the timed work differs from the known one; its first value is 37.75");
}

TEST(CheckOutputs, FindsTheFirstValueThatIsNotFinite) {
    struct Case {
        int rows;
        int length;
        int at;
        double value;
        const char* text;
    };
    const Case table[] = {
        {1, 3000, 2999, NAN, "output 2999 is nan"},
        {1, 3000, 17, -INFINITY, "output 17 is -inf"},
        {10, 10, 57, INFINITY, "row 5, column 7 is inf"},
        {10, 10, -1, 0.0, ""},
    };
    for (const Case& c : table) {
        Fixture f(c.rows, c.length);
        if (c.at >= 0) {
            f.values[(size_t)c.at] = c.value;
            if ((size_t)c.at + 1 < f.values.size()) {
                f.values[(size_t)c.at + 1] = NAN; // only the first is named
            }
        }
        char text[128] = "";
        EXPECT_EQ(check_finite(&f.o, "", text, (int)sizeof text), c.at < 0);
        EXPECT_EQ(std::string(text), c.text);
    }
}

TEST(CheckOutputs, ProjectionsMoveByWhatOneOutputMoves) {
    // Every projection gives every output a weight of +1 or -1, so one output
    // moved by d moves every projection by exactly d (here d and the sums are
    // exact in double): no single wrong output can hide in them.
    Fixture f(1, 5000);
    for (double& v : f.values) {
        v = 1.0;
    }
    double before[CHECK_PROJECTIONS];
    check_project(&f.o, before);
    for (int i : {0, 63, 64, 1000, 4999}) {
        f.values[(size_t)i] = 1.0 + 0x1p-30;
        double after[CHECK_PROJECTIONS];
        check_project(&f.o, after);
        f.values[(size_t)i] = 1.0;
        for (int j = 0; j < CHECK_PROJECTIONS; j++) {
            EXPECT_EQ(fabs(after[j] - before[j]), 0x1p-30) << i << " " << j;
        }
    }
    // The signs are not all alike: over 5000 outputs each projection of
    // ones is far from +-5000 (about 70 would be typical of fair signs).
    for (int j = 0; j < CHECK_PROJECTIONS; j++) {
        EXPECT_LT(fabs(before[j]), 500.0) << j;
    }
    EXPECT_NE(before[0], before[1]);
    EXPECT_NE(before[2], before[3]);
}

TEST(CheckOutputs, ProjectionsAreCompensatedSums) {
    // The weights of projection 0, read off unit outputs, then outputs whose
    // signed terms are 1e16, 1, -1e16, 1, ...: a plain sum in double loses
    // every 1 beside 1e16, the compensated one keeps them all.
    const int n = 2000;
    Fixture f(1, n);
    std::vector<double> weight((size_t)n);
    for (int i = 0; i < n; i++) {
        for (double& v : f.values) {
            v = 0.0;
        }
        f.values[(size_t)i] = 1.0;
        double p[CHECK_PROJECTIONS];
        check_project(&f.o, p);
        weight[(size_t)i] = p[0];
    }
    for (int i = 0; i < n; i++) {
        double term = i % 2 == 1 ? 1.0 : (i % 4 == 0 ? 1e16 : -1e16);
        f.values[(size_t)i] = weight[(size_t)i] * term;
    }
    double p[CHECK_PROJECTIONS];
    check_project(&f.o, p);
    EXPECT_EQ(p[0], n / 2);
}

TEST(CheckOutputs, Norm) {
    Fixture a(2, 3);
    EXPECT_EQ(check_norm(&a.o), sqrt(0.25 * 0.25 + 0.375 * 0.375 + 0.5 * 0.5 + 0.625 * 0.625 +
                                     0.75 * 0.75 + 0.875 * 0.875));
}

TEST(CheckOutputs, DistanceFromTheInputDrawnAgain) {
    // Outputs that are the draws of seed 7 but for two, one 3 above its draw
    // and one 4 below: 5 from the draws (to rounding), the farthest being the
    // one 4 below; the norm is that of the draws themselves, bit for bit.
    Fixture input(2, 3);
    RandomStream* r = random_new(7);
    for (double& v : input.values) {
        v = random_next(r);
    }
    random_delete(r);
    Fixture out(2, 3);
    out.values = input.values;
    out.values[4] += 3.0;
    out.values[1] -= 4.0;
    r = random_new(7);
    CheckDrawnDistance d;
    check_distance_drawn(&out.o, r, &d);
    EXPECT_NEAR(d.distance, 5.0, 1e-14);
    EXPECT_EQ(d.norm, check_norm(&input.o));
    EXPECT_EQ(d.farthest, 1);
    EXPECT_EQ(d.farthest_input, input.values[1]);
    // It drew exactly one value an output.
    RandomStream* twin = random_new(7);
    for (int i = 0; i < 6; i++) {
        random_next(twin);
    }
    EXPECT_EQ(random_next(r), random_next(twin));
    random_delete(twin);
    random_delete(r);

    out.values[5] = NAN;
    r = random_new(7);
    check_distance_drawn(&out.o, r, &d);
    random_delete(r);
    EXPECT_TRUE(isnan(d.distance));
    EXPECT_EQ(d.farthest, 5);
    EXPECT_EQ(d.farthest_input, input.values[5]);
}
