// The FFT's rounding path: the built-in sines against an independent
// double-double evaluation, and the arguments against those the transforms
// really pass to the C library.
#include "check/sine.h"

#include "preload.h"

#include <gtest/gtest.h>
#include <math.h>
#include <set>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

// A double-double: hi + lo with |lo| at most half an ulp of hi.
struct Dd {
    double hi;
    double lo;
};

static Dd two_sum(double a, double b) {
    double s = a + b;
    double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Dekker's product, without fused multiply-add.
static Dd two_product(double a, double b) {
    const double split = 134217729.0; // 2^27 + 1
    double ca = split * a;
    double ah = ca - (ca - a);
    double al = a - ah;
    double cb = split * b;
    double bh = cb - (cb - b);
    double bl = b - bh;
    double p = a * b;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

static Dd dd_add(Dd a, Dd b) {
    Dd s = two_sum(a.hi, b.hi);
    double lo = s.lo + a.lo + b.lo;
    return two_sum(s.hi, lo);
}

static Dd dd_mul(Dd a, Dd b) {
    Dd p = two_product(a.hi, b.hi);
    double lo = p.lo + (a.hi * b.lo + a.lo * b.hi);
    return two_sum(p.hi, lo);
}

static Dd dd_div(Dd a, double b) {
    double q1 = a.hi / b;
    Dd p = two_product(q1, b);
    Dd r = dd_add(a, {-p.hi, -p.lo});
    double q2 = r.hi / b;
    return two_sum(q1, q2);
}

// sin(x) for |x| <= 2 by its Taylor series in double-double: about 105 bits.
static Dd dd_sin(Dd x) {
    Dd x2 = dd_mul(x, x);
    Dd term = x;
    Dd sum = x;
    for (int j = 1; j < 40; j++) {
        term = dd_div(dd_mul(term, {-x2.hi, -x2.lo}), (double)(2 * j) * (double)(2 * j + 1));
        sum = dd_add(sum, term);
    }
    return sum;
}

// pi to about 160 bits: the double nearest it and the next two parts.
static const double PI0 = 0x1.921fb54442d18p+1;
static const double PI1 = 0x1.1a62633145c07p-53;
static const double PI2 = -0x1.f1976b7ed8fbcp-109;

TEST(CheckSine, BuiltInValuesAreTheCorrectlyRoundedSines) {
    for (int k = 0; k <= CHECK_SINE_LOG_MAX; k++) {
        double x = ldexp(PI0, -k);
        // sin(fl(pi)) = sin(pi - fl(pi)), and pi - fl(pi) is below 2^-52.
        Dd exact = k == 0 ? dd_sin(two_sum(PI1, PI2)) : dd_sin({x, 0.0});
        double value = 0.0;
        ASSERT_TRUE(check_sine_known(x, &value)) << k;
        double negative = 0.0;
        ASSERT_TRUE(check_sine_known(-x, &negative)) << k;
        EXPECT_EQ(negative, -value);
        // The nearest double: the series is good to far less than the
        // distance to the midpoints between doubles, so rounding it once is
        // correct rounding.
        double up = nextafter(value, INFINITY);
        double down = nextafter(value, -INFINITY);
        double off = (exact.hi - value) + exact.lo;
        EXPECT_LT(fabs(off), (up - value) / 2.0 * (1.0 - 1e-9)) << "k = " << k;
        EXPECT_LT(fabs(off), (value - down) / 2.0 * (1.0 - 1e-9)) << "k = " << k;
    }
    double value = 0.0;
    EXPECT_FALSE(check_sine_known(1.0, &value));
    EXPECT_FALSE(check_sine_known(ldexp(PI0, -CHECK_SINE_LOG_MAX - 1), &value));
}

TEST(CheckSine, ArgumentsAreThoseTheTransformsPassToTheLibrary) {
    if (!preload_works()) {
        GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
    }
    for (bool large : {false, true}) {
        char path[] = "/tmp/veltrix2-sine-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        std::vector<std::string> args =
            large ? std::vector<std::string>{"-large", "0"} : std::vector<std::string>{"0"};
        ProgramRun run = run_with_environment(VELTRIX2_EXE,
                                              {{"LD_PRELOAD", VELTRIX2_BAD_SINE},
                                               {"VELTRIX2_TEST_SINE", "log"},
                                               {"VELTRIX2_TEST_SINE_LOG", path}},
                                              args);
        EXPECT_EQ(run.status, 0) << run.err;
        // The first attempt is one forward-inverse pair: 4 log2(n) calls.
        int points = large ? 1 << 20 : 1024;
        int calls = 4 * (int)lround(log2((double)points));
        std::set<double> used;
        FILE* log = fopen(path, "r");
        ASSERT_NE(log, nullptr);
        char line[64];
        for (int i = 0; i < calls && fgets(line, sizeof line, log) != nullptr; i++) {
            used.insert(strtod(line, nullptr));
        }
        fclose(log);
        unlink(path);
        double checked[CHECK_SINE_ARGUMENTS_MAX];
        int count = check_sine_arguments(points, checked);
        EXPECT_EQ(count, 2 * ((int)lround(log2((double)points)) + 1));
        EXPECT_EQ(std::set<double>(checked, checked + count), used) << points;
    }
}
