// The run's check of its own answers: the known answers against independent
// references, the judgements of the fixed and the timed work, and whole runs
// with a stand-in sine or a planted fault that really compute a wrong
// answer (or one that differs only as the C library's sine allows).
#include "check/check.h"

#include "check/outputs.h"
#include "check/sine.h"
#include "pins.h"
#include "preload.h"
#include "run_program.h"
#include "shared_stream.h"
#include "support/random.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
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

// FNV-1a over the bits of n values from `first`, or over integers.
static uint64_t fnv(const double* first, size_t n) {
    return bits_hash(first, (int)n);
}
static uint64_t fnv_ints(const std::vector<int>& values) {
    uint64_t h = 14695981039346656037ull;
    for (int v : values) {
        uint64_t u = (uint64_t)(int64_t)v;
        for (int byte = 0; byte < 8; byte++) {
            h ^= (u >> (8 * byte)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// The blocks of a vector: 1024 values at a time, the last one shorter.
static void expect_vector_blocks(const CheckKnown& known, const std::vector<double>& v) {
    ASSERT_EQ(known.block_count, (int)((v.size() + 1023) / 1024));
    for (size_t b = 0; b < (size_t)known.block_count; b++) {
        size_t first = b * 1024;
        size_t count = v.size() - first < 1024 ? v.size() - first : 1024;
        EXPECT_EQ(known.blocks[b], fnv(&v[first], count)) << "block " << b;
    }
    EXPECT_EQ(known.digest, fnv(v.data(), v.size()));
}

// The blocks of a side x side matrix held row by row: one per row.
static void expect_row_blocks(const CheckKnown& known, const std::vector<double>& g, int side) {
    ASSERT_EQ(known.block_count, side);
    for (int i = 0; i < side; i++) {
        EXPECT_EQ(known.blocks[i], fnv(&g[(size_t)i * (size_t)side], (size_t)side)) << "row " << i;
    }
    EXPECT_EQ(known.digest, fnv(g.data(), g.size()));
}

TEST(Check, KnownAnswersHaveTheShapesOfTheOutputs) {
    for (const ProblemSizes* s : SIZE_SETS) {
        for (int k = 0; k < KERNEL_COUNT; k++) {
            const CheckKnown& known = check_known(s)[k];
            RandomStream* r = shared_stream_for(KERNELS[k], s);
            void* problem = KERNELS[k]->build(kernel_sizes(s, k), r);
            KernelOutputs o;
            KERNELS[k]->outputs(problem, &o);
            SCOPED_TRACE(set_name(s) + " " + KERNELS[k]->name);
            EXPECT_EQ(known.block_count, check_block_count(&o));
            EXPECT_EQ(known.int_count, o.ints == nullptr ? 0 : o.int_count);
            std::vector<int> ints(known.ints, known.ints + known.int_count);
            EXPECT_EQ(known.exact, ints.empty() ? 0u : fnv_ints(ints));
            for (double p : known.projections) {
                EXPECT_EQ(p != 0.0, KERNELS[k]->sine_points != nullptr);
            }
            KERNELS[k]->release(problem);
            random_delete(r);
        }
    }
}

TEST(Check, KnownFftAnswersGiveTheInputBackToRounding) {
    // The fixed work is one forward and one inverse transform: every value
    // comes back to within 1e-14 (1e-13 at 2^20 points) of the input, so
    // each projection (signs +-1) is within 2n times that of the input's.
    for (const ProblemSizes* s : SIZE_SETS) {
        const CheckKnown& known = check_known(s)[0];
        const int n = sizes_of(s, &KERNEL_FFT)[0];
        RandomStream* r = random_new(SHARED_SEED);
        std::vector<double> x = draws(r, 2L * n);
        random_delete(r);
        const double* row = x.data();
        KernelOutputs o = {&row, 1, 2 * n, nullptr, 0, 0};
        double p[CHECK_PROJECTIONS];
        check_project(&o, p);
        double each = n > 1024 ? 1e-13 : 1e-14;
        SCOPED_TRACE(set_name(s));
        for (int j = 0; j < CHECK_PROJECTIONS; j++) {
            EXPECT_NEAR(known.projections[j], p[j], 2.0 * n * each) << j;
        }
        EXPECT_NE(known.digest, fnv(x.data(), x.size())) << "the transforms were not run";
        EXPECT_EQ(known.block_count, 2 * n / 1024);
    }
}

TEST(Check, KnownSorAnswersMatchAPlainRelaxation) {
    for (const ProblemSizes* s : SIZE_SETS) {
        const int side = sizes_of(s, &KERNEL_SOR)[0];
        RandomStream* r = shared_stream_after(2L * sizes_of(s, &KERNEL_FFT)[0]);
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
        SCOPED_TRACE(set_name(s));
        expect_row_blocks(check_known(s)[1], g, side);
    }
}

TEST(Check, KnownMonteCarloAnswerCountsThePointsInside) {
    const int samples = KERNEL_MONTECARLO.check_cycles;
    EXPECT_EQ(samples, 1 << 20);
    int inside = points_inside(samples);
    double estimate = (double)inside / samples * 4.0;
    for (const ProblemSizes* s : SIZE_SETS) {
        const CheckKnown& known = check_known(s)[2];
        ASSERT_EQ(known.int_count, 1);
        EXPECT_EQ(known.ints[0], inside);
        EXPECT_EQ(known.exact, fnv_ints({inside}));
        expect_vector_blocks(known, {estimate});
    }
}

TEST(Check, KnownSparseAnswersMatchAPlainProduct) {
    for (const ProblemSizes* s : SIZE_SETS) {
        const int n = sizes_of(s, &KERNEL_SPARSE)[0];
        const int nr = sizes_of(s, &KERNEL_SPARSE)[1] / n;
        long before = 2L * sizes_of(s, &KERNEL_FFT)[0] + (long)sizes_of(s, &KERNEL_SOR)[0] * sizes_of(s, &KERNEL_SOR)[0];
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
        SCOPED_TRACE(set_name(s));
        expect_vector_blocks(check_known(s)[3], y);
    }
}

TEST(Check, KnownLuAnswersMatchAPlainElimination) {
    for (const ProblemSizes* s : SIZE_SETS) {
        const int n = sizes_of(s, &KERNEL_LU)[0];
        long before = 2L * sizes_of(s, &KERNEL_FFT)[0] + (long)sizes_of(s, &KERNEL_SOR)[0] * sizes_of(s, &KERNEL_SOR)[0] + sizes_of(s, &KERNEL_SPARSE)[0] +
                      (long)(sizes_of(s, &KERNEL_SPARSE)[1] / sizes_of(s, &KERNEL_SPARSE)[0]) * sizes_of(s, &KERNEL_SPARSE)[0];
        RandomStream* r = shared_stream_after(before);
        std::vector<std::vector<double>> a((size_t)n);
        for (auto& row : a) {
            row = draws(r, n);
        }
        random_delete(r);
        // Partial pivoting on the first largest magnitude, rows exchanged,
        // multipliers by one reciprocal, each trailing row in column order.
        std::vector<int> pivots((size_t)n);
        for (size_t j = 0; j < (size_t)n; j++) {
            size_t jp = j;
            for (size_t i = j + 1; i < (size_t)n; i++) {
                if (fabs(a[i][j]) > fabs(a[jp][j])) {
                    jp = i;
                }
            }
            pivots[j] = (int)jp;
            std::swap(a[j], a[jp]);
            double recp = 1.0 / a[j][j];
            for (size_t i = j + 1; i < (size_t)n; i++) {
                a[i][j] *= recp;
                for (size_t c = j + 1; c < (size_t)n; c++) {
                    a[i][c] -= a[i][j] * a[j][c];
                }
            }
        }
        std::vector<double> lu;
        for (const auto& row : a) {
            lu.insert(lu.end(), row.begin(), row.end());
        }
        const CheckKnown& known = check_known(s)[4];
        SCOPED_TRACE(set_name(s));
        EXPECT_EQ(std::vector<int>(known.ints, known.ints + known.int_count), pivots);
        expect_row_blocks(known, lu, n);
    }
}

struct FixedCase {
    int kernel;
    int block; // the known block changed, or -1
    int pivot; // the known integer output changed, or -1
    std::string text;
};

static int check_fixed_case(void* ctx) {
    const FixedCase* c = (const FixedCase*)ctx;
    CheckKnown known = check_known(&SIZES_DEFAULT)[c->kernel];
    std::vector<uint64_t> blocks(known.blocks, known.blocks + known.block_count);
    std::vector<int> ints(known.ints, known.ints + known.int_count);
    if (c->block >= 0) {
        blocks[(size_t)c->block] ^= 1u;
    }
    if (c->pivot >= 0) {
        ints[(size_t)c->pivot] += 1;
    }
    known.blocks = blocks.data();
    known.ints = ints.empty() ? nullptr : ints.data();
    return (int)check_fixed(&SIZES_DEFAULT, c->kernel, &known);
}

TEST(Check, AFixedWorkThatDiffersIsWrongAndNamesItsFirstBlock) {
    const FixedCase table[] = {
        {0, -1, -1, ""},
        {0, 1, -1,
         "veltrix2: FFT computed a wrong answer: outputs 1024 to 2047 differ from the known ones; "
         "the first of them is "},
        {1, 50, -1,
         "veltrix2: SOR computed a wrong answer: row 50 differs from the known one; its first "
         "value is "},
        {2, 0, -1,
         "veltrix2: MonteCarlo computed a wrong answer: output 0 differs from the known "
         "one; it is 3.13"},
        {2, -1, 0,
         "veltrix2: MonteCarlo computed a wrong answer: integer output 0 is 823093, "
         "the known one 823094\n"},
        {3, 0, -1,
         "veltrix2: Sparse matmult computed a wrong answer: outputs 0 to 999 differ from the "
         "known ones; the first of them is "},
        {4, 99, -1,
         "veltrix2: LU computed a wrong answer: row 99 differs from the known one; its first "
         "value is "},
        {4, -1, 3, "veltrix2: LU computed a wrong answer: integer output 3 is "},
    };
    for (const FixedCase& c : table) {
        ProgramRun run = run_forked(check_fixed_case, (void*)&c);
        SCOPED_TRACE(std::string(KERNELS[c.kernel]->name) + " block " + std::to_string(c.block) +
                     " pivot " + std::to_string(c.pivot));
        bool changed = c.block >= 0 || c.pivot >= 0;
        EXPECT_EQ(run.status, changed ? (int)CHECK_WRONG : (int)CHECK_SAME);
        if (!changed) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(run.err.rfind(c.text, 0), 0u) << run.err;
        EXPECT_EQ(split_lines(run.err).size(), 1u) << run.err;
    }
}

struct TimedCase {
    const char* what;
    int kernel;
    int cycles;
    int at;       // the output double changed (row order), or -1
    double value; // its new value (NaN, infinity), or the change when `add`
    bool add;
    int pivot; // the integer output changed, or -1
    CheckVerdict verdict;
    const char* text; // the start of the line on standard error
};

// Runs c's kernel `cycles` times on its run's inputs at the default sizes,
// changes what c says and returns check_timed's verdict.
static int check_timed_case(void* ctx) {
    const TimedCase* c = (const TimedCase*)ctx;
    const Kernel* kernel = KERNELS[c->kernel];
    RandomStream* r = shared_stream_for(kernel, &SIZES_DEFAULT);
    void* problem = kernel->build(sizes_of(&SIZES_DEFAULT, kernel), r);
    random_delete(r);
    kernel->work(problem, c->cycles);
    KernelOutputs o;
    kernel->outputs(problem, &o);
    if (c->at >= 0) {
        double* v = const_cast<double*>(&o.rows[c->at / o.row_length][c->at % o.row_length]);
        *v = c->add ? *v + c->value : c->value;
    }
    if (c->pivot >= 0) {
        const_cast<int*>(o.ints)[c->pivot] += 1;
    }
    CheckVerdict v = check_timed(&SIZES_DEFAULT, c->kernel, problem);
    kernel->release(problem);
    return (int)v;
}

TEST(Check, TimedWorkIsCheckedWhereItIsCheap) {
    const TimedCase table[] = {
        {"FFT as measured", 0, 3, -1, 0.0, false, -1, CHECK_UNCHECKED, ""},
        {"FFT off its input by 2e-10 after one pair", 0, 1, 7, 2e-10, true, -1, CHECK_WRONG,
         "veltrix2: FFT computed a wrong answer: the outputs of the timed work are 2e-10 from its "
         "input (2-norm), beyond the bound 1.01e-10 of 1 forward-inverse pair; farthest is "
         "output 7: "},
        {"the same after four pairs, whose bound is four times as wide", 0, 4, 7, 2e-10, true, -1,
         CHECK_UNCHECKED, ""},
        {"FFT with a NaN", 0, 2, 9, NAN, false, -1, CHECK_WRONG,
         "veltrix2: FFT computed a wrong answer: output 9 of the timed work is nan\n"},
        {"SOR as measured", 1, 7, -1, 0.0, false, -1, CHECK_UNCHECKED, ""},
        {"SOR with an infinity", 1, 7, 305, INFINITY, false, -1, CHECK_WRONG,
         "veltrix2: SOR computed a wrong answer: row 3, column 5 of the timed work is inf\n"},
        {"Monte Carlo as measured", 2, 1000, -1, 0.0, false, -1, CHECK_UNCHECKED, ""},
        {"Monte Carlo with a NaN", 2, 1000, 0, NAN, false, -1, CHECK_WRONG,
         "veltrix2: MonteCarlo computed a wrong answer: output 0 of the timed work is nan\n"},
        {"sparse as measured", 3, 3, -1, 0.0, false, -1, CHECK_SAME, ""},
        {"sparse off in the 13th digit", 3, 3, 5, 0x1p-40, true, -1, CHECK_WRONG,
         "veltrix2: Sparse matmult computed a wrong answer: outputs 0 to 999 of the timed work "
         "differ from the known ones; the first of them is "},
        {"LU as measured", 4, 2, -1, 0.0, false, -1, CHECK_SAME, ""},
        {"LU with a pivot changed", 4, 2, -1, 0.0, false, 4, CHECK_WRONG,
         "veltrix2: LU computed a wrong answer: integer output 4 of the timed work is "},
    };
    for (const TimedCase& c : table) {
        ProgramRun run = run_forked(check_timed_case, (void*)&c);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run.status, (int)c.verdict);
        if (c.verdict != CHECK_WRONG) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(run.err.rfind(c.text, 0), 0u) << run.err;
        EXPECT_EQ(split_lines(run.err).size(), 1u) << run.err;
    }
    // Sizes without known answers are not checked, even for a NaN.
    ProblemSizes other = SIZES_DEFAULT;
    sizes_of(&other, &KERNEL_FFT)[0] = 512;
    RandomStream* r = random_new(SHARED_SEED);
    void* problem = KERNEL_FFT.build(sizes_of(&other, &KERNEL_FFT), r);
    KERNEL_FFT.work(problem, 1);
    KernelOutputs o;
    KERNEL_FFT.outputs(problem, &o);
    const_cast<double*>(o.rows[0])[0] = NAN;
    EXPECT_EQ(check_timed(&other, 0, problem), CHECK_UNCHECKED);
    KERNEL_FFT.release(problem);
    random_delete(r);
}

static int check_with_verdicts(void* ctx) {
    (void)ctx;
    CheckVerdict verdicts[KERNEL_COUNT] = {CHECK_WRONG, CHECK_UNCHECKED, CHECK_UNCHECKED,
                                           CHECK_SAME, CHECK_SAME};
    bool wrong = check_run(&SIZES_DEFAULT, KERNEL_ALL, verdicts);
    ProblemSizes other = SIZES_DEFAULT;
    sizes_of(&other, &KERNEL_SOR)[0] = 50;
    CheckVerdict elsewhere[KERNEL_COUNT] = {CHECK_UNCHECKED, CHECK_WRONG, CHECK_UNCHECKED,
                                            CHECK_UNCHECKED, CHECK_UNCHECKED};
    bool wrong_elsewhere = check_run(&other, KERNEL_ALL, elsewhere);
    const CheckVerdict expected[KERNEL_COUNT] = {CHECK_WRONG, CHECK_SAME, CHECK_SAME, CHECK_SAME,
                                                 CHECK_SAME};
    const CheckVerdict expected_elsewhere[KERNEL_COUNT] = {
        CHECK_UNCHECKED, CHECK_WRONG, CHECK_UNCHECKED, CHECK_UNCHECKED, CHECK_UNCHECKED};
    int mismatches = 0;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        mismatches += verdicts[k] != expected[k] ? 1 : 0;
        mismatches += elsewhere[k] != expected_elsewhere[k] ? 1 : 0;
    }
    return (wrong ? 0 : 10) + (wrong_elsewhere ? 0 : 20) + mismatches;
}

TEST(Check, VerdictsOfTheTimedWorkStand) {
    // A kernel found wrong, or found right, after its timed work keeps that
    // verdict, is not judged again and gets no second line; the rest are
    // judged by their fixed work.
    ProgramRun run = run_forked(check_with_verdicts, nullptr);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

static int check_selected(void* ctx) {
    (void)ctx;
    // Only SOR and LU selected: they are judged by their fixed work on the
    // data a full run gives them; the others are neither judged nor changed.
    CheckVerdict verdicts[KERNEL_COUNT] = {CHECK_UNCHECKED, CHECK_UNCHECKED, CHECK_UNCHECKED,
                                           CHECK_UNCHECKED, CHECK_UNCHECKED};
    unsigned selected = (1u << kernel_index(&KERNEL_SOR)) | (1u << kernel_index(&KERNEL_LU));
    bool wrong = check_run(&SIZES_DEFAULT, selected, verdicts);
    int mismatches = 0;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        CheckVerdict expected = (selected & (1u << k)) != 0 ? CHECK_SAME : CHECK_UNCHECKED;
        mismatches += verdicts[k] != expected ? 1 : 0;
    }
    return (wrong ? 10 : 0) + mismatches;
}

TEST(Check, OnlyTheSelectedKernelsAreJudged) {
    ProgramRun run = run_forked(check_selected, nullptr);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

// The arguments of a run of one size set with a minimum time of 0.
static std::vector<std::string> zero_time_args(bool large) {
    return large ? std::vector<std::string>{"-large", "0"} : std::vector<std::string>{"0"};
}

// The report's lines in a run's standard output.
static int report_lines(const std::string& out) {
    int count = 0;
    for (const std::string& line : split_lines(out)) {
        count += line.find("Mflops:") != std::string::npos || line.rfind("Composite Score:", 0) == 0
                     ? 1
                     : 0;
    }
    return count;
}

// Standard error without the warnings about short final attempts.
static std::vector<std::string> error_lines(const std::string& err) {
    std::vector<std::string> kept;
    for (const std::string& line : split_lines(without_shared_processor(err))) {
        if (line.find("final attempt under") == std::string::npos &&
            line.rfind("veltrix2: warning: this build is not optimised", 0) != 0) {
            kept.push_back(line);
        }
    }
    return kept;
}

struct SineCase {
    const char* mode;
    int status;
    // The one line on standard error: for status 0 the note, where M stands
    // for the number of arguments and K for a count below it; for status 1
    // the start of the wrong answer's line.
    const char* line;
};

static void PrintTo(const SineCase& c, std::ostream* os) {
    *os << "sine '" << c.mode << "'";
}

class CheckRunSine : public testing::TestWithParam<std::tuple<SineCase, bool>> {};

TEST_P(CheckRunSine, OnlyAFewUlpPassAndTheNoteNamesTheSine) {
    if (!preload_works()) {
        GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
    }
    auto [c, large] = GetParam();
    ProgramRun run = run_with_environment(
        VELTRIX2_EXE, {{"LD_PRELOAD", VELTRIX2_BAD_SINE}, {"VELTRIX2_TEST_SINE", c.mode}},
        zero_time_args(large));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(report_lines(run.out), c.status == 0 ? 6 : 0) << run.out;
    // The FFT's lines printed before the check stay.
    EXPECT_NE(run.out.find("FFT stopwatch"), std::string::npos);
    std::vector<std::string> lines = error_lines(run.err);
    std::string expected = c.line;
    std::string m = large ? "42" : "22";
    if (expected.empty()) {
        EXPECT_TRUE(lines.empty()) << run.err;
        return;
    }
    ASSERT_EQ(lines.size(), 1u) << run.err;
    if (c.status != 0) {
        EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << lines[0];
        return;
    }
    for (size_t at = expected.find('M'); at != std::string::npos; at = expected.find('M')) {
        expected.replace(at, 1, m);
    }
    size_t at_k = expected.find('K');
    if (at_k == std::string::npos) {
        EXPECT_EQ(lines[0], expected);
        return;
    }
    // Some of the arguments only: K is a count between them.
    std::string before = expected.substr(0, at_k);
    std::string after = expected.substr(at_k + 1);
    ASSERT_EQ(lines[0].rfind(before, 0), 0u) << lines[0];
    ASSERT_GT(lines[0].size(), before.size() + after.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - after.size()), after);
    int k = atoi(lines[0].substr(before.size()).c_str());
    EXPECT_GT(k, 0);
    EXPECT_LT(k, atoi(m.c_str()));
}

static const SineCase SINE_CASES[] = {
    {"", 0, ""},
    {"bit", 0,
     "veltrix2: warning: this C library's sine differs from the correctly rounded one by up to 1 "
     "ulp at M of the M arguments the FFT uses"},
    {"random", 0,
     "veltrix2: warning: this C library's sine differs from the correctly rounded one by up to 1 "
     "ulp at K of the M arguments the FFT uses"},
    {"two", 0,
     "veltrix2: warning: this C library's sine differs from the correctly rounded one by up to 2 "
     "ulp at M of the M arguments the FFT uses"},
    {"four", 0,
     "veltrix2: warning: this C library's sine differs from the correctly rounded one by up to 4 "
     "ulp at M of the M arguments the FFT uses"},
    {"five", 1,
     "veltrix2: FFT computed a wrong answer: this C library's sine is more than 4 ulp from the "
     "correctly rounded one: sin("},
    {"digit", 1,
     "veltrix2: FFT computed a wrong answer: this C library's sine is more than 4 ulp from the "
     "correctly rounded one: sin("},
    // NaN during the first transforms only: the timed work is wrong, and the
    // check's own work afterwards would not see it.
    {"nan100", 1, "veltrix2: FFT computed a wrong answer: output 0 of the timed work is nan"},
};

static std::string sine_case_name(const testing::TestParamInfo<std::tuple<SineCase, bool>>& p) {
    std::string mode = std::get<0>(p.param).mode;
    return (mode.empty() ? std::string("real") : mode) +
           (std::get<1>(p.param) ? "_large" : "_default");
}

INSTANTIATE_TEST_SUITE_P(Modes, CheckRunSine,
                         testing::Combine(testing::ValuesIn(SINE_CASES), testing::Bool()),
                         sine_case_name);

struct FaultCase {
    const char* fault; // VELTRIX2_TEST_FAULT
    const char* sine;  // VELTRIX2_TEST_SINE, or "" for the real sine
    // The start of the one wrong answer's line, and a part it must hold at
    // each size ("" for none).
    const char* line;
    const char* part[2];
};

static void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << "fault " << c.fault << ", sine '" << c.sine << "'";
}

class CheckRunFault : public testing::TestWithParam<std::tuple<FaultCase, bool>> {};

TEST_P(CheckRunFault, EndsWithStatusOneNoReportAndTheKernelNamed) {
    auto [c, large] = GetParam();
    if (c.sine[0] != '\0' && !preload_works()) {
        GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
    }
    Environment env = {{"VELTRIX2_TEST_FAULT", c.fault}};
    if (c.sine[0] != '\0') {
        env.push_back({"LD_PRELOAD", VELTRIX2_BAD_SINE});
        env.push_back({"VELTRIX2_TEST_SINE", c.sine});
    }
    ProgramRun run = run_with_environment(VELTRIX2_FAULTY_EXE, env, zero_time_args(large));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(report_lines(run.out), 0) << run.out;
    std::vector<std::string> lines;
    for (const std::string& line : error_lines(run.err)) {
        if (line.rfind("veltrix2: warning: this C library's sine", 0) != 0) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.part[large ? 1 : 0]), std::string::npos) << lines[0];
}

static const FaultCase FAULT_CASES[] = {
    // Two rows' outputs swapped.
    {"sparse-swap",
     "",
     "veltrix2: Sparse matmult computed a wrong answer: outputs 0 to ",
     {" of the timed work differ from the known ones", " of the timed work differ"}},
    // One row's first entry counted in the row before it.
    {"sparse-boundary",
     "",
     "veltrix2: Sparse matmult computed a wrong answer: outputs 0 to ",
     {" of the timed work differ from the known ones", " of the timed work differ"}},
    // One twiddle conjugated in the last stage of both directions.
    {"fft-twiddle", "", "veltrix2: FFT computed a wrong answer: ", {"", ""}},
    {"fft-twiddle", "random", "veltrix2: FFT computed a wrong answer: ", {"", ""}},
    // One grid point nudged by 1e-6 after each sweep.
    {"sor-nudge", "", "veltrix2: SOR computed a wrong answer: row ", {"differs", "differs"}},
    // One element's update skipped in the first step.
    {"lu-skip",
     "",
     "veltrix2: LU computed a wrong answer: ",
     {" of the timed work", " of the timed work"}},
    // One output off by 5e-10 after every inverse: caught exactly with the
    // real sine, and by the projections with a sine 1 or 2 ulp off (in the
    // timed work's drift at the default size, which grows by 5e-10 a pair).
    {"fft-output", "", "veltrix2: FFT computed a wrong answer: ", {"", ""}},
    {"fft-output",
     "two",
     "veltrix2: FFT computed a wrong answer: ",
     {"of the timed work", "projection "}},
    {"fft-output",
     "bit",
     "veltrix2: FFT computed a wrong answer: ",
     {"of the timed work", "projection "}},
};

static std::string fault_case_name(const testing::TestParamInfo<std::tuple<FaultCase, bool>>& p) {
    std::string name = std::get<0>(p.param).fault;
    std::string sine = std::get<0>(p.param).sine;
    for (char& ch : name) {
        ch = ch == '-' ? '_' : ch;
    }
    return name + (sine.empty() ? "" : "_sine_" + sine) +
           (std::get<1>(p.param) ? "_large" : "_default");
}

INSTANTIATE_TEST_SUITE_P(Planted, CheckRunFault,
                         testing::Combine(testing::ValuesIn(FAULT_CASES), testing::Bool()),
                         fault_case_name);

static std::string file_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CheckRun, TheShippedProgramHoldsNoPlantedFault) {
    std::string shipped = file_text(VELTRIX2_EXE);
    std::string faulty = file_text(VELTRIX2_FAULTY_EXE);
    ASSERT_FALSE(shipped.empty());
    for (const char* name :
         {"VELTRIX2_TEST_FAULT", "sparse-swap", "fft-twiddle", "lu-skip", "slow-LU-10"}) {
        EXPECT_EQ(shipped.find(name), std::string::npos) << name;
        EXPECT_NE(faulty.find(name), std::string::npos) << name;
    }
    // Unplanted, the test build gives the full report.
    ProgramRun run = run_with_environment(VELTRIX2_FAULTY_EXE, {}, {"0"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(report_lines(run.out), 6);
}
