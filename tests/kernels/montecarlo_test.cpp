#include "kernels/montecarlo.h"
#include "shared_stream.h"
#include "support/random.h"

#include <gtest/gtest.h>
#include <math.h>

TEST(MonteCarlo, EstimatesForKnownSampleCounts) {
    struct Case {
        int samples;
        double pi;
    };
    const Case cases[] = {{1, 4.0}, {2, 4.0}, {10, 3.6}, {100, 3.4}, {1000, 3.16}};
    for (const Case& c : cases) {
        EXPECT_EQ(montecarlo_pi(c.samples), c.pi) << c.samples;
    }
}

TEST(MonteCarlo, EstimateIsTheInsideCountOfItsOwnSeededPoints) {
    // An independent count over the points of a generator seeded with 113,
    // drawn x then y; the kernel's estimate must be 4 * inside / samples at
    // every sample count, odd ones included.
    const int counts[] = {1000, 4097, 65536};
    for (int samples : counts) {
        int inside = points_inside(samples);
        if (samples == 1000) {
            EXPECT_EQ(inside, 790);
        }
        EXPECT_EQ(montecarlo_pi(samples), ((double)inside / (double)samples) * 4.0) << samples;
    }
}

TEST(MonteCarlo, NoStateCarriesBetweenCalls) {
    // Every call restarts from the seed: calls with other counts in between
    // change nothing, and a call repeats exactly.
    double first = montecarlo_pi(4096);
    EXPECT_EQ(montecarlo_pi(333), montecarlo_pi(333));
    montecarlo_pi(1 << 16);
    EXPECT_EQ(montecarlo_pi(4096), first);
}

TEST(MonteCarlo, ConvergesToPi) {
    EXPECT_NEAR(montecarlo_pi(1 << 22), M_PI, 0.005);
}

TEST(MonteCarlo, FlopsAreFourPerSample) {
    EXPECT_EQ(montecarlo_flops(0), 0.0);
    EXPECT_EQ(montecarlo_flops(1048576), 4194304.0);
    EXPECT_EQ(montecarlo_flops(1 << 30), 4294967296.0);
}
