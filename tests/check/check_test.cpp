// The run's check of its own answers: the known answers against independent
// references, the comparison against corrupted results, and whole runs that
// really compute a wrong answer.
#include "check/check.h"

#include "kernels/sparse.h"
#include "pins.h"
#include "run_program.h"
#include "shared_stream.h"
#include "support/random.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string>
#include <vector>

static const ProblemSizes* const SIZE_SETS[2] = {&SIZES_DEFAULT, &SIZES_LARGE};

static std::string set_name(const ProblemSizes* s) {
    return s == &SIZES_DEFAULT ? "default" : "large";
}

static std::vector<double> draws(RandomStream* r, long n) {
    std::vector<double> v((size_t)n);
    for (double& x : v) {
        x = random_next(r);
    }
    return v;
}

// FNV-1a over the bits of the values, continuing from h.
static uint64_t fnv(uint64_t h, const std::vector<double>& values) {
    for (double v : values) {
        uint64_t u = bits_of(v);
        for (int byte = 0; byte < 8; byte++) {
            h ^= (u >> (8 * byte)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}
static const uint64_t FNV_START = 14695981039346656037ull;

TEST(Check, EveryKernelOfThisBuildGivesTheKnownAnswers) {
    for (const ProblemSizes* s : SIZE_SETS) {
        const CheckResult* known = check_known(s);
        ASSERT_NE(known, nullptr);
        for (int k = 0; k < KERNEL_COUNT; k++) {
            CheckResult got;
            check_compute(s, k, &got);
            int which = 0;
            EXPECT_EQ(check_compare(&known[k], &got, &which), CHECK_SAME)
                << set_name(s) << " kernel " << k << " digest " << std::hex << got.digest;
        }
    }
    ProblemSizes other = SIZES_DEFAULT;
    other.lu_side = 50;
    EXPECT_EQ(check_known(&other), nullptr);
}

TEST(Check, KnownFftAnswersGiveTheInputBackToRounding) {
    // The fixed work is one forward and one inverse transform: the input
    // comes back to within a few ulps of the transform's largest value.
    for (const ProblemSizes* s : SIZE_SETS) {
        const CheckResult& known = check_known(s)[0];
        const int n = s->fft_points;
        RandomStream* r = random_new(SHARED_SEED);
        std::vector<double> x = draws(r, 2L * n);
        random_delete(r);
        long double sum = 0.0L;
        for (double v : x) {
            sum += v;
        }
        SCOPED_TRACE(set_name(s));
        EXPECT_NEAR(known.summary[0], (double)sum, 1e-9 * (double)sum);
        EXPECT_NEAR(known.summary[1], x[0], 1e-12);
        EXPECT_NEAR(known.summary[2], x[(size_t)n], 1e-12);
        EXPECT_NEAR(known.summary[3], x[2 * (size_t)n - 1], 1e-12);
        EXPECT_NE(known.digest, fnv(FNV_START, x)) << "the transforms were not run";
    }
}

TEST(Check, KnownSorAnswersMatchAPlainRelaxation) {
    for (const ProblemSizes* s : SIZE_SETS) {
        const int side = s->sor_side;
        RandomStream* r = shared_stream_after(2L * s->fft_points);
        std::vector<double> g = draws(r, (long)side * side);
        const int sweeps = KERNEL_SOR.check_cycles;
        EXPECT_EQ(sweeps, 5);
        random_delete(r);
        auto at = [&](int i, int j) -> double& { return g[(size_t)i * (size_t)side + (size_t)j]; };
        for (int sweep = 0; sweep < sweeps; sweep++) {
            for (int i = 1; i < side - 1; i++) {
                for (int j = 1; j < side - 1; j++) {
                    at(i, j) =
                        1.25 * 0.25 * (at(i - 1, j) + at(i + 1, j) + at(i, j - 1) + at(i, j + 1)) +
                        (1.0 - 1.25) * at(i, j);
                }
            }
        }
        const CheckResult& known = check_known(s)[1];
        SCOPED_TRACE(set_name(s));
        EXPECT_EQ(known.digest, fnv(FNV_START, g));
        EXPECT_EQ(known.summary[1], at(0, 0));
        EXPECT_EQ(known.summary[2], at(side / 2, side / 2));
        EXPECT_EQ(known.summary[3], at(side - 1, side - 1));
    }
}

TEST(Check, KnownMonteCarloAnswerCountsThePointsInside) {
    RandomStream* r = random_new(113);
    int inside = 0;
    const int samples = KERNEL_MONTECARLO.check_cycles;
    EXPECT_EQ(samples, 1 << 20);
    for (int i = 0; i < samples; i++) {
        double x = random_next(r);
        double y = random_next(r);
        inside += x * x + y * y <= 1.0 ? 1 : 0;
    }
    random_delete(r);
    for (const ProblemSizes* s : SIZE_SETS) {
        const CheckResult& known = check_known(s)[2];
        uint64_t h = FNV_START;
        for (int byte = 0; byte < 8; byte++) {
            h ^= ((uint64_t)inside >> (8 * byte)) & 0xffu;
            h *= 1099511628211ull;
        }
        EXPECT_EQ(known.exact, h);
        EXPECT_EQ(known.summary[0], (double)inside / samples * 4.0);
    }
}

TEST(Check, KnownSparseAnswersMatchAPlainProduct) {
    for (const ProblemSizes* s : SIZE_SETS) {
        const int n = s->sparse_order;
        const int nr = s->sparse_nonzeros / n;
        long before = 2L * s->fft_points + (long)s->sor_side * s->sor_side;
        RandomStream* r = shared_stream_after(before);
        std::vector<double> x = draws(r, n);
        std::vector<double> val = draws(r, (long)nr * n);
        random_delete(r);
        std::vector<double> y((size_t)n);
        for (int row = 0; row < n; row++) {
            int step = row / nr < 1 ? 1 : row / nr;
            double sum = 0.0;
            for (int i = 0; i < nr; i++) {
                sum += x[(size_t)i * (size_t)step] * val[(size_t)row * (size_t)nr + (size_t)i];
            }
            y[(size_t)row] = sum;
        }
        const CheckResult& known = check_known(s)[3];
        SCOPED_TRACE(set_name(s));
        EXPECT_EQ(known.digest, fnv(FNV_START, y));
        EXPECT_EQ(known.summary[3], y[(size_t)n - 1]);
    }
}

TEST(Check, KnownLuAnswersStartFromTheLargestElementOfColumnZero) {
    for (const ProblemSizes* s : SIZE_SETS) {
        const int n = s->lu_side;
        long before = 2L * s->fft_points + (long)s->sor_side * s->sor_side + s->sparse_order +
                      (long)(s->sparse_nonzeros / s->sparse_order) * s->sparse_order;
        RandomStream* r = shared_stream_after(before);
        std::vector<double> a = draws(r, (long)n * n);
        random_delete(r);
        double largest = 0.0;
        for (int i = 0; i < n; i++) {
            largest = fmax(largest, fabs(a[(size_t)i * (size_t)n]));
        }
        EXPECT_EQ(check_known(s)[4].summary[1], largest) << set_name(s);
    }
}

TEST(Check, ComparisonOfCorruptedResults) {
    struct Corruption {
        const char* what;
        uint64_t digest_flip;
        uint64_t exact_flip;
        int summary;   // -1: none
        double factor; // the summary times this (NaN: the summary becomes NaN)
        CheckVerdict verdict;
        int which;
    };
    const Corruption table[] = {
        {"nothing", 0, 0, -1, 1.0, CHECK_SAME, -1},
        {"a bit of the digest", 1, 0, -1, 1.0, CHECK_ROUNDING, -1},
        {"last bits of a sum", 4, 0, 0, 1.0 + 1e-13, CHECK_ROUNDING, -1},
        {"an element to rounding", 4, 0, 3, 1.0 - 2e-10, CHECK_ROUNDING, -1},
        {"a sum in the sixth digit", 4, 0, 0, 1.0 + 1e-6, CHECK_WRONG, 0},
        {"an element in the ninth digit", 4, 0, 2, 1.0 + 1e-8, CHECK_WRONG, 2},
        {"an element turned NaN", 4, 0, 1, NAN, CHECK_WRONG, 1},
        {"the integer outputs", 0, 8, -1, 1.0, CHECK_WRONG, -1},
        {"integers with rounding", 4, 8, 0, 1.0 + 1e-13, CHECK_WRONG, -1},
    };
    for (const ProblemSizes* s : SIZE_SETS) {
        for (int k = 0; k < KERNEL_COUNT; k++) {
            const CheckResult& known = check_known(s)[k];
            for (const Corruption& c : table) {
                CheckResult bad = known;
                bad.digest ^= c.digest_flip;
                bad.exact ^= c.exact_flip;
                if (c.summary >= 0) {
                    double& v = bad.summary[c.summary];
                    // Zero summaries are moved by the tolerance's floor of 1.
                    v = isnan(c.factor) ? NAN : (v == 0.0 ? c.factor - 1.0 : v * c.factor);
                }
                int which = 7;
                SCOPED_TRACE(set_name(s) + " kernel " + std::to_string(k) + ": " + c.what);
                EXPECT_EQ(check_compare(&known, &bad, &which), c.verdict);
                if (c.verdict == CHECK_WRONG) {
                    EXPECT_EQ(which, c.which);
                }
            }
        }
    }
}

// The arguments of a run of one size set with a minimum time of 0.
static std::vector<std::string> zero_time_args(bool large) {
    return large ? std::vector<std::string>{"-large", "0"} : std::vector<std::string>{"0"};
}

// The benchmark with the stand-in sine preloaded and set to mode.
static ProgramRun run_with_sine(const char* mode, const std::vector<std::string>& args) {
    setenv("VELTRIX2_TEST_SINE", mode, 1);
    ProgramRun run = run_program_preloaded(VELTRIX2_EXE, VELTRIX2_BAD_SINE, args);
    unsetenv("VELTRIX2_TEST_SINE");
    return run;
}

#if defined(__SANITIZE_ADDRESS__)
#define VELTRIX2_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRIX2_SANITIZED 1
#endif
#endif

TEST(CheckRun, ASineWrongInTheSixthDigitEndsWithStatusOneAndNoReport) {
#ifdef VELTRIX2_SANITIZED
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
    for (bool large : {false, true}) {
        std::vector<std::string> args = zero_time_args(large);
        ProgramRun run = run_with_sine("digit", args);
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out.find("Composite Score"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Mflops:"), std::string::npos) << run.out;
        // The FFT lines printed before the check stay.
        EXPECT_NE(run.out.find("FFT stopwatch"), std::string::npos);
        std::vector<std::string> errors = split_lines(without_warnings(run.err));
        ASSERT_EQ(errors.size(), 1u) << run.err;
        EXPECT_EQ(errors[0].rfind("veltrix2: FFT computed a wrong answer: ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(" expected "), std::string::npos);
        EXPECT_NE(errors[0].find(", computed "), std::string::npos);
    }
}

TEST(CheckRun, ASineOffInTheLastBitStillReports) {
#ifdef VELTRIX2_SANITIZED
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
    for (bool large : {false, true}) {
        std::vector<std::string> args = zero_time_args(large);
        ProgramRun run = run_with_sine("bit", args);
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("Composite Score"), std::string::npos);
        EXPECT_NE(run.err.find("veltrix2: warning: the answers of FFT agree with the known ones to "
                               "rounding, not bit for bit\n"),
                  std::string::npos)
            << run.err;
    }
    // The real sine through the same stand-in changes nothing.
    ProgramRun plain = run_with_sine("", {"0"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err.find("known answers"), std::string::npos) << plain.err;
}
