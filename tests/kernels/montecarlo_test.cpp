#include "kernels/montecarlo.h"
#include "support/random.h"

#include <gtest/gtest.h>
#include <math.h>

TEST(MonteCarlo, EstimatesForPublishedSampleCounts) {
    struct Case {
        int samples;
        double pi;
    };
    const Case cases[] = {{1, 4.0}, {2, 4.0}, {10, 3.6}, {100, 3.4}, {1000, 3.16}};
    for (const Case& c : cases) {
        EXPECT_EQ(montecarlo_pi(c.samples), c.pi) << c.samples;
    }
}

TEST(MonteCarlo, CountsPointsInsideTheQuarterCircle) {
    // An independent count over the same points, drawn x then y.
    RandomStream* r = random_new(MONTECARLO_SEED);
    int inside = 0;
    for (int i = 0; i < 1000; i++) {
        double x = random_next(r);
        double y = random_next(r);
        inside += hypot(x, y) <= 1.0 ? 1 : 0;
    }
    random_delete(r);
    EXPECT_EQ(inside, 790);
}

TEST(MonteCarlo, SameSampleCountSameEstimateWhateverElseDraws) {
    double first = montecarlo_pi(4096);
    RandomStream* other = random_new(MONTECARLO_SEED);
    for (int i = 0; i < 777; i++) {
        random_next(other);
    }
    EXPECT_EQ(montecarlo_pi(4096), first);
    random_delete(other);
}

TEST(MonteCarlo, ConvergesToPi) {
    EXPECT_NEAR(montecarlo_pi(1 << 22), M_PI, 0.005);
}

TEST(MonteCarlo, FlopsAreFourPerSample) {
    EXPECT_EQ(montecarlo_flops(0), 0.0);
    EXPECT_EQ(montecarlo_flops(1048576), 4194304.0);
    EXPECT_EQ(montecarlo_flops(1 << 30), 4294967296.0);
}
