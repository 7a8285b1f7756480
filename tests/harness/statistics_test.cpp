// The figures drawn from the repetitions, on samples made up here: the
// composite to the bit of the sum in the run order over the count, the
// median of odd and even counts and the sample that stands for it, and the
// spread.
#include "harness/statistics.h"

#include <gtest/gtest.h>
#include <math.h>
#include <vector>

// samples[rep * KERNEL_COUNT + k] with rate rates[rep][k].
static std::vector<Measurement> samples_of(const std::vector<std::vector<double>>& rates) {
    std::vector<Measurement> out(rates.size() * KERNEL_COUNT);
    for (size_t rep = 0; rep < rates.size(); rep++) {
        for (int k = 0; k < KERNEL_COUNT; k++) {
            out[rep * KERNEL_COUNT + (size_t)k] = Measurement{rates[rep][(size_t)k], 1, 1.0, 1.0, 1.0, 0.0, {}};
        }
    }
    return out;
}

TEST(Statistics, CompositeIsTheSumInRunOrderOverTheCount) {
    ASSERT_EQ(KERNEL_COUNT, 5);
    // Rates whose sum depends on the order of the additions, and ones whose
    // mean is not exact: every one must give the bits of the formula.
    const double cases[][5] = {
        {1.0e16, 1.0, -1.0e16, 1.0, 3.0},
        {0.1, 0.2, 0.3, 0.4, 0.5},
        {2400.123, 1900.5, 900.25, 2700.875, 6100.0625},
        {1.0, 1.0, 1.0, 1.0, 1.0},
        {0.0, 0.0, 0.0, 0.0, 0.0},
    };
    for (const auto& r : cases) {
        double expected = (r[0] + r[1] + r[2] + r[3] + r[4]) / 5.0;
        EXPECT_EQ(statistics_composite(r), expected) << r[0];
    }
    const double order[5] = {1.0e16, 1.0, -1.0e16, 1.0, 3.0};
    EXPECT_EQ(statistics_composite(order), 4.0 / 5.0);
}

TEST(Statistics, MedianOfOddAndEvenCountsAndItsSample) {
    struct Case {
        std::vector<double> rates; // of kernel 0 in each repetition
        double median;
        int representative;
    };
    const Case cases[] = {
        {{7.0}, 7.0, 0},
        {{3.0, 1.0, 2.0}, 2.0, 2},
        {{4.0, 1.0, 3.0, 2.0}, 2.5, 3},
        {{5.0, 5.0, 1.0}, 5.0, 0},
        {{2.0, 9.0, 2.0, 9.0}, 5.5, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<double>> rates;
        for (double r : c.rates) {
            rates.push_back({r, 10.0, 10.0, 10.0, 10.0});
        }
        std::vector<Measurement> s = samples_of(rates);
        double medians[KERNEL_COUNT];
        int representative[KERNEL_COUNT];
        statistics_medians(s.data(), (int)c.rates.size(), KERNEL_ALL, medians, representative);
        EXPECT_EQ(medians[0], c.median) << c.rates.size();
        EXPECT_EQ(representative[0], c.representative) << c.rates.size();
        EXPECT_EQ(medians[1], 10.0);
    }
}

TEST(Statistics, UnselectedKernelsAreNotRead) {
    std::vector<Measurement> s = samples_of({{1.0, NAN, 3.0, NAN, 5.0}, {3.0, NAN, 1.0, NAN, 5.0}});
    double medians[KERNEL_COUNT];
    int representative[KERNEL_COUNT];
    statistics_medians(s.data(), 2, 0x15u, medians, representative);
    EXPECT_EQ(medians[0], 2.0);
    EXPECT_EQ(medians[1], 0.0);
    EXPECT_EQ(medians[2], 2.0);
    EXPECT_EQ(medians[3], 0.0);
    EXPECT_EQ(medians[4], 5.0);
}

TEST(Statistics, SpreadIsLowHighAndSampleCoefficientOfVariation) {
    std::vector<Measurement> s = samples_of(
        {{90.0, 1, 1, 1, 1}, {100.0, 1, 1, 1, 1}, {110.0, 1, 1, 1, 1}, {100.0, 1, 1, 1, 1}});
    Spread spread = statistics_spread(s.data(), 4, 0);
    EXPECT_EQ(spread.low, 90.0);
    EXPECT_EQ(spread.high, 110.0);
    // Mean 100, squares 200 over 3 degrees of freedom.
    EXPECT_NEAR(spread.cv, sqrt(200.0 / 3.0) / 100.0, 1e-15);
    EXPECT_EQ(statistics_spread(s.data(), 4, 1).cv, 0.0);
    EXPECT_EQ(statistics_spread(s.data(), 1, 0).cv, 0.0);
    std::vector<Measurement> zero = samples_of({{0.0, 1, 1, 1, 1}, {0.0, 1, 1, 1, 1}});
    EXPECT_EQ(statistics_spread(zero.data(), 2, 0).cv, 0.0);
}

TEST(Statistics, CompositeSpreadOverTheRepetitions) {
    std::vector<Measurement> s =
        samples_of({{5, 5, 5, 5, 5}, {10, 10, 10, 10, 10}, {1, 2, 3, 4, 5}, {7, 7, 7, 7, 7}});
    EXPECT_EQ(statistics_composite_spread(s.data(), 4), 10.0 - 3.0);
    EXPECT_EQ(statistics_composite_spread(s.data(), 1), 0.0);
}

TEST(Statistics, MedianIntervalIsTheOrderStatisticsOfItsRanks) {
    // Ten samples 1 .. 10 in a shuffled order: P(B <= 1) = 11/1024 is at
    // most 0.025 and P(B <= 2) = 56/1024 is not, so the ranks are 2 and 9.
    const double order[10] = {7, 3, 10, 1, 5, 9, 2, 8, 4, 6};
    std::vector<std::vector<double>> rates;
    for (double r : order) {
        rates.push_back({r, r * 2, r, r, r});
    }
    std::vector<Measurement> s = samples_of(rates);
    MedianInterval i = statistics_median_interval(s.data(), 10, 0);
    ASSERT_TRUE(i.known);
    EXPECT_EQ(i.low, 2.0);
    EXPECT_EQ(i.high, 9.0);
    EXPECT_EQ(i.samples, 10);
    EXPECT_EQ(statistics_median_interval(s.data(), 10, 1).high, 18.0);
    EXPECT_EQ(statistics_interval_coverage(10, 2), 1.0 - 2.0 * 11.0 / 1024.0);
    // Five samples have no interval, six the extremes.
    EXPECT_FALSE(statistics_median_interval(s.data(), 5, 0).known);
    MedianInterval six = statistics_median_interval(s.data(), 6, 0);
    ASSERT_TRUE(six.known);
    EXPECT_EQ(six.low, 1.0);
    EXPECT_EQ(six.high, 10.0);
    // Within: both ends at most the share of the median away, ends included.
    MedianInterval within = {true, 95.0, 104.0, 10, 0};
    EXPECT_TRUE(statistics_within(&within, 100.0, 5.0));
    EXPECT_FALSE(statistics_within(&within, 100.0, 4.9));
    MedianInterval high = {true, 99.0, 106.0, 10, 0};
    EXPECT_FALSE(statistics_within(&high, 100.0, 5.0));
    MedianInterval unknown = {false, 100.0, 100.0, 5, 0};
    EXPECT_FALSE(statistics_within(&unknown, 100.0, 50.0));
}
