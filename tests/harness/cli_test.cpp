// The command line through the real executable: what a user or a script sees.
#include "measure/measure.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

static const char* const HEADER[4] = {
    "**                                                              **",
    "** Veltrix2 Numeric Benchmark, see https://veltrix2.example.org **",
    "** for details. (Results can be submitted to bench@example.org) **",
    "**                                                              **",
};

static const char USAGE[] = "Usage: [-large] [minimum_time]\n";

// Checks a whole run's standard output: header, minimum-time line, the two
// FFT diagnostic lines, then the six report lines in the run order.
static void expect_report(const std::string& out, const std::string& min_time_line,
                          const ProblemSizes& s) {
    std::vector<std::string> lines = split_lines(out);
    ASSERT_EQ(lines.size(), 13u) << out;
    ASSERT_EQ(out.back(), '\n');
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(lines[(size_t)i], HEADER[i]);
        EXPECT_EQ(lines[(size_t)i].size(), 66u);
    }
    EXPECT_EQ(lines[4], min_time_line);
    const std::string rate = "[ 0-9]{5,}\\.[0-9]{2}";
    const std::string fft_flops = s.fft_points == 1024 ? "53230\\.000000" : "106954714\\.000000";
    EXPECT_TRUE(std::regex_match(
        lines[5], std::regex("FFT stopwatch [0-9]+\\.[0-9]{6} flops " + fft_flops + " cycles 1")))
        << lines[5];
    EXPECT_TRUE(std::regex_match(lines[6], std::regex("FFT stopwatch [0-9]+\\.[0-9]{6} flops " +
                                                      fft_flops + " cycles [0-9]+\\.[0-9]{6}")))
        << lines[6];
    const std::string expected[6] = {
        "Composite Score:        " + rate,
        "FFT             Mflops: " + rate + "    \\(N=" + std::to_string(s.fft_points) + "\\)",
        "SOR             Mflops: " + rate + "    \\(" + std::to_string(s.sor_side) + " x " +
            std::to_string(s.sor_side) + "\\)",
        "MonteCarlo:     Mflops: " + rate,
        "Sparse matmult  Mflops: " + rate + "    \\(N=" + std::to_string(s.sparse_order) +
            ", nz=" + std::to_string(s.sparse_nonzeros) + "\\)",
        "LU              Mflops: " + rate + "    \\(M=" + std::to_string(s.lu_side) +
            ", N=" + std::to_string(s.lu_side) + "\\)",
    };
    for (int i = 0; i < 6; i++) {
        EXPECT_TRUE(std::regex_match(lines[7 + (size_t)i], std::regex(expected[i])))
            << lines[7 + (size_t)i];
    }
}

static std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) {
        text += (text.empty() ? "" : " ") + a;
    }
    return text;
}

TEST(Cli, RunsThatReportTable) {
    struct Case {
        std::vector<std::string> args;
        const char* min_time_line;
        const ProblemSizes* sizes;
        const char* err;
    };
    const char* const zero = "Using       0.00 seconds min time per kenel.";
    const Case cases[] = {
        {{"0"}, zero, &SIZES_DEFAULT, ""},
        {{"-large", "0"}, zero, &SIZES_LARGE, ""},
        // Only the first argument is looked at for -help.
        {{"-large", "-help"}, zero, &SIZES_LARGE, ""},
        {{"abc"}, zero, &SIZES_DEFAULT, ""},
        {{"-2.5"}, "Using      -2.50 seconds min time per kenel.", &SIZES_DEFAULT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        ProgramRun run = run_veltrix2(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, c.err);
        expect_report(run.out, c.min_time_line, *c.sizes);
    }
}

TEST(Cli, HelpPrintsUsageToStandardErrorOnly) {
    const std::vector<std::string> cases[] = {{"-h"}, {"-help"}, {"-h", "5"}, {"-help", "-large"}};
    for (const std::vector<std::string>& args : cases) {
        ProgramRun run = run_veltrix2(args);
        EXPECT_EQ(run.status, 0) << joined(args);
        EXPECT_EQ(run.out, "") << joined(args);
        EXPECT_EQ(run.err, USAGE) << joined(args);
    }
}

TEST(Cli, MinimumTimeThatIsNotFiniteIsRefused) {
    const std::vector<std::string> cases[] = {
        {"nan"}, {"inf"}, {"-inf"}, {"1e999"}, {"-large", "NAN"}};
    for (const std::vector<std::string>& args : cases) {
        const std::string& arg = args.back();
        ProgramRun run = run_veltrix2(args);
        EXPECT_EQ(run.status, 1) << arg;
        EXPECT_EQ(run.out, "") << arg;
        EXPECT_EQ(run.err, "veltrix2: minimum time must be a finite number: " + arg + "\n" + USAGE)
            << arg;
    }
}
