/*
 * Checks the in-place complex transform against exact small cases, a direct sum, its own inverse
 * and pinned bits, and checks that a bad length ends the process. Values are interleaved, the real
 * part of point k at 2k and the imaginary part at 2k + 1. The transforms take the count of
 * doubles, while fft_log2 and fft_flops take points. The transform overwrites its input, so cases
 * that compare with the input copy it first. Fatal cases run in a forked child so that the test
 * program survives them.
 */
#include "kernels/fft.h"

#include "pins.h"
#include "run_program.h"
#include "shared_stream.h"
#include "support/random.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string>
#include <vector>

TEST(Fft, ImpulseAtPointOneGivesTheRootsOfUnity) {
    // Point 1 of four holds 1, so output k is the single twiddle exp(-2 pi i k / 4): 1, -i, -1, i,
    // stored as pairs.
    double data[8] = {0, 0, 1, 0, 0, 0, 0, 0};
    fft_forward(8, data);
    const double expected[8] = {1, 0, 0, -1, -1, 0, 0, 1};
    for (int i = 0; i < 8; i++) {
        EXPECT_NEAR(data[i], expected[i], 1e-15) << i;
    }
}

TEST(Fft, ImpulseAtPointZeroGivesOnesExactly) {
    double data[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    fft_forward(8, data);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(data[2 * k], 1.0) << k;
        EXPECT_EQ(data[2 * k + 1], 0.0) << k;
    }
}

TEST(Fft, SinglePointIsLeftUnchanged) {
    double data[2] = {0.3, -0.7};
    fft_forward(2, data);
    EXPECT_EQ(bits_of(data[0]), bits_of(0.3));
    EXPECT_EQ(bits_of(data[1]), bits_of(-0.7));
    fft_inverse(2, data);
    EXPECT_EQ(bits_of(data[0]), bits_of(0.3));
    EXPECT_EQ(bits_of(data[1]), bits_of(-0.7));
}

TEST(Fft, BitReversalOfEightPoints) {
    double data[16];
    for (int k = 0; k < 8; k++) {
        // Opposite signs in the two halves expose a swap that moves only one of them. Point 1
        // (001) must trade places with point 4 (100).
        data[2 * k] = k;
        data[2 * k + 1] = -k;
    }
    fft_bit_reverse(16, data);
    const int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(data[2 * k], order[k]) << k;
        EXPECT_EQ(data[2 * k + 1], -order[k]) << k;
    }
}

TEST(Fft, AgreesWithADirectTransform) {
    const int n = 64;
    RandomStream* r = random_new(SHARED_SEED);
    double* data = random_new_vector(2 * n, r);
    std::vector<double> input(data, data + 2 * n);
    fft_forward(2 * n, data);
    // Direct sum in long double, twiddles from sinl/cosl of the exact angle.
    for (int k = 0; k < n; k++) {
        long double re = 0.0L;
        long double im = 0.0L;
        for (int j = 0; j < n; j++) {
            // The twiddle repeats every n steps, so j * k is reduced first to keep the angle
            // within one turn: 63 * 63 = 3969 becomes 1.
            long double angle =
                -2.0L * 3.14159265358979323846264338327950288L * (long double)(j * k % n) / n;
            long double c = cosl(angle);
            long double s = sinl(angle);
            re += input[2 * (size_t)j] * c - input[2 * (size_t)j + 1] * s;
            im += input[2 * (size_t)j] * s + input[2 * (size_t)j + 1] * c;
        }
        // The values are below n in magnitude; 1e-13 is a few hundred ulps of that.
        EXPECT_NEAR(data[2 * k], (double)re, 1e-13) << k;
        EXPECT_NEAR(data[2 * k + 1], (double)im, 1e-13) << k;
    }
    free(data);
    random_delete(r);
}

TEST(Fft, ForwardThenInverseReproducesTheSharedStreamData) {
    const int n = 1024;
    RandomStream* r = random_new(SHARED_SEED);
    double* data = random_new_vector(2 * n, r);
    std::vector<double> input(data, data + 2 * n);
    fft_forward(2 * n, data);
    fft_inverse(2 * n, data);
    double worst = 0.0;
    for (int i = 0; i < 2 * n; i++) {
        worst = fmax(worst, fabs(data[i] - input[(size_t)i]));
    }
    EXPECT_LT(worst, 1e-14);
    free(data);
    random_delete(r);
}

TEST(Fft, ForwardTransformOfSharedStreamHasPinnedBits) {
    const int n = 1024;
    RandomStream* r = random_new(SHARED_SEED);
    double* data = random_new_vector(2 * n, r);
    fft_forward(2 * n, data);
    EXPECT_EQ(bits_of(data[0]), 0x4080706a832740d5ull);
    EXPECT_EQ(bits_of(data[1]), 0x407f6fa689ae1f4dull);
    EXPECT_EQ(bits_of(data[777]), 0x40333a10abb0a674ull);
    EXPECT_EQ(bits_of(data[2047]), 0x4016d796f4ccd8c6ull);
    EXPECT_EQ(bits_hash(data, 2 * n), 0x39ecf72cef757773ull);
    free(data);
    random_delete(r);
}

TEST(Fft, Log2OfPowersOfTwo) {
    EXPECT_EQ(fft_log2(1), 0);
    EXPECT_EQ(fft_log2(2), 1);
    EXPECT_EQ(fft_log2(1024), 10);
    EXPECT_EQ(fft_log2(1 << 30), 30);
}

TEST(Fft, FlopsOfOneForwardInversePair) {
    // The values follow (5n - 2) * log2(n) + 2(n + 1): for 1024 points, 5118 * 10 + 2050 = 53230.
    EXPECT_EQ(fft_flops(1), 4.0);
    EXPECT_EQ(fft_flops(1024), 53230.0);
    EXPECT_EQ(fft_flops(1048576), 106954714.0);
}

static int log2_of(void* ctx) {
    return fft_log2(*(int*)ctx);
}

static int forward_of_twelve_points(void* ctx) {
    (void)ctx;
    double data[24] = {0};
    fft_forward(24, data);
    // Reaching this line gives status 0, so the expected status 1 has to come from an exit inside
    // the transform.
    return 0;
}

TEST(Fft, LengthThatIsNotAPowerOfTwoIsFatal) {
    // 0 and INT_MIN have at most one bit set, so counting bits alone would accept them; above 1 <<
    // 30 a search that doubles an int would overflow.
    int cases[] = {12, 0, 3, -4, INT_MIN, INT_MAX, (1 << 30) + 1};
    for (int n : cases) {
        ProgramRun run = run_forked(log2_of, &n);
        EXPECT_EQ(run.status, 1) << n;
        EXPECT_EQ(run.out, "FFT: Data length is not a power of 2!: " + std::to_string(n) + " ");
        EXPECT_EQ(run.err, "");
    }
    ProgramRun run = run_forked(forward_of_twelve_points, nullptr);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "FFT: Data length is not a power of 2!: 12 ");
}
