// The command line through the real executable: what a user or a script sees.
#include "measure/measure.h"
#include "run_program.h"

#include "shared_stream.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

// Compared byte for byte, and expect_report also holds these lines to 66 characters, so a change
// to the text has to keep the frame's width.
static const char* const HEADER[4] = {
    "**                                                              **",
    "** Veltrix2 Numeric Benchmark, see https://veltrix2.example.org **",
    "** for details. (Results can be submitted to bench@example.org) **",
    "**                                                              **",
};

static const char USAGE[] = "Usage: [-large] [minimum_time]\n";

// Checks a whole run's standard output: header, minimum-time line, the two
// FFT diagnostic lines, then the six report lines in the run order. A
// minimum time of 0 or less gives one cycle per kernel.
static void expect_report(const std::string& out, const std::string& min_time_line,
                          const ProblemSizes& s, bool one_cycle = true) {
    std::vector<std::string> lines = split_lines(out);
    // The 13 lines are 4 of header, 1 of minimum time, 2 of FFT diagnostics and 6 of report. This
    // has to be an ASSERT, because the fixed indices below, up to 12, would run past a shorter
    // list; it leaves only this helper, not the calling test.
    ASSERT_EQ(lines.size(), 13u) << out;
    ASSERT_EQ(out.back(), '\n');
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(lines[(size_t)i], HEADER[i]);
        EXPECT_EQ(lines[(size_t)i].size(), 66u);
    }
    EXPECT_EQ(lines[4], min_time_line);
    const std::string rate = "[ 0-9]{5,}\\.[0-9]{2}";
    // Both counts equal (5n - 2) * log2(n) + 2(n + 1): for n = 1024, 5118 * 10 + 2050 = 53230; for
    // n = 2^20, 5242878 * 20 + 2097154 = 106954714. The point is escaped because the text goes
    // into a regular expression.
    const std::string fft_flops = sizes_of(&s, &KERNEL_FFT)[0] == 1024 ? "53230\\.000000" : "106954714\\.000000";
    const std::string cycles = one_cycle ? "1" : "[0-9]+";
    EXPECT_TRUE(std::regex_match(lines[5], std::regex("FFT stopwatch [0-9]+\\.[0-9]{6} flops " +
                                                      fft_flops + " cycles " + cycles)))
        << lines[5];
    // With more than one cycle the first diagnostic line must still show a single cycle's flops,
    // but this second one may show any whole count.
    const std::string attempt_flops = one_cycle ? fft_flops : "[0-9]+\\.000000";
    EXPECT_TRUE(std::regex_match(lines[6], std::regex("FFT stopwatch [0-9]+\\.[0-9]{6} flops " +
                                                      attempt_flops + " cycles [0-9]+\\.[0-9]{6}")))
        << lines[6];
    // These are patterns, so the parentheses around the sizes are escaped. The sizes come from the
    // table the caller names, which lets one list serve both size sets. SOR's single size is
    // printed twice, as in "(100 x 100)".
    const std::string expected[6] = {
        "Composite Score:        " + rate,
        "FFT             Mflops: " + rate + "    \\(N=" + std::to_string(sizes_of(&s, &KERNEL_FFT)[0]) + "\\)",
        "SOR             Mflops: " + rate + "    \\(" + std::to_string(sizes_of(&s, &KERNEL_SOR)[0]) + " x " +
            std::to_string(sizes_of(&s, &KERNEL_SOR)[0]) + "\\)",
        "MonteCarlo:     Mflops: " + rate,
        "Sparse matmult  Mflops: " + rate + "    \\(N=" + std::to_string(sizes_of(&s, &KERNEL_SPARSE)[0]) +
            ", nz=" + std::to_string(sizes_of(&s, &KERNEL_SPARSE)[1]) + "\\)",
        "LU              Mflops: " + rate + "    \\(M=" + std::to_string(sizes_of(&s, &KERNEL_LU)[0]) +
            ", N=" + std::to_string(sizes_of(&s, &KERNEL_LU)[0]) + "\\)",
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
        std::string err;
    };
    const char* const zero = "Using       0.00 seconds min time per kenel.";
    // All five kernels are listed because one cycle at the default sizes is expected to end under
    // 0.1 s; the names stand in run order.
    const char* const imprecise = "veltrix2: warning: FFT, SOR, MonteCarlo, Sparse matmult, LU: "
                                  "final attempt under 0.1 s, rate not precise; use a minimum "
                                  "time of at least 0.1\n";
    // At the large sizes which kernels take under 0.1 s at one cycle depends
    // on the machine: any list stands for this.
    const std::string some_imprecise = "(some kernels imprecise)\n";
    const std::string ignored = "veltrix2: warning: ignored argument ";
    const std::string not_number = "veltrix2: warning: minimum time ";
    const Case cases[] = {
        {{"0"}, zero, &SIZES_DEFAULT, imprecise},
        {{"-large", "0"}, zero, &SIZES_LARGE, some_imprecise},
        // Only the first argument is looked at for -help: here it is a time.
        {{"-large", "-help"},
         zero,
         &SIZES_LARGE,
         not_number + "'-help' is not a number; read as 0.00\n" + some_imprecise},
        {{"abc"},
         zero,
         &SIZES_DEFAULT,
         not_number + "'abc' is not a number; read as 0.00\n" + imprecise},
        {{" -1xyz"},
         "Using      -1.00 seconds min time per kenel.",
         &SIZES_DEFAULT,
         not_number + "' -1xyz' is not a number; read as -1.00\n" + imprecise},
        {{"-2.5"}, "Using      -2.50 seconds min time per kenel.", &SIZES_DEFAULT, imprecise},
        // Real numbers never warn of their form, underflow and hex included.
        {{"1e-400"}, zero, &SIZES_DEFAULT, imprecise},
        {{"0x0"}, zero, &SIZES_DEFAULT, imprecise},
        {{"0 "}, zero, &SIZES_DEFAULT, imprecise},
        {{"0", "2"}, zero, &SIZES_DEFAULT, ignored + "'2'\n" + imprecise},
        {{"0", "-large"}, zero, &SIZES_DEFAULT, ignored + "'-large'\n" + imprecise},
        {{"-large", "0", "1", "2"},
         zero,
         &SIZES_LARGE,
         "veltrix2: warning: ignored arguments '1' and after\n" + some_imprecise},
        // A minimum time of 0.1 s or more gives precise rates only.
        {{"0.1"}, "Using       0.10 seconds min time per kenel.", &SIZES_DEFAULT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        ProgramRun run = run_veltrix2(c.args);
        EXPECT_EQ(run.status, 0);
        const std::regex any_imprecise("veltrix2: warning: [A-Za-z, ]+: final attempt under 0\\.1 "
                                       "s, rate not precise; use a minimum time of at least "
                                       "0\\.1\n");
        // Only the large runs have their kernel list replaced; default runs must match the exact
        // text. A large run that warns of no kernel still fails, since nothing is replaced and the
        // expected text keeps its "(some kernels imprecise)".
        std::string err = c.sizes == &SIZES_LARGE
                              ? std::regex_replace(run.err, any_imprecise, some_imprecise)
                              : run.err;
        EXPECT_EQ(without_shared_processor(err), build_warning() + c.err);
        // Only the 0.1 s case prints " 0.10 ", and only there may the FFT line show more than one
        // cycle; 0.00, -1.00 and -2.50 all mean a single one.
        expect_report(run.out, c.min_time_line, *c.sizes,
                      std::string(c.min_time_line).find(" 0.10 ") == std::string::npos);
    }
}

TEST(Cli, HelpPrintsUsageToStandardErrorOnly) {
    // The first word decides, and what follows it changes nothing, not even "5" or "-large". The
    // same "-help" after "-large" is read as a time, as the table in the test above shows.
    const std::vector<std::string> cases[] = {{"-h"}, {"-help"}, {"-h", "5"}, {"-help", "-large"}};
    for (const std::vector<std::string>& args : cases) {
        ProgramRun run = run_veltrix2(args);
        EXPECT_EQ(run.status, 0) << joined(args);
        EXPECT_EQ(run.out, "") << joined(args);
        EXPECT_EQ(run.err, USAGE) << joined(args);
    }
}

TEST(Cli, MinimumTimeThatIsNotFiniteIsRefused) {
    // 1e999 overflows to infinity and is refused like a written inf, while 1e-400 in the report
    // table's cases underflows to 0 and runs. The offending word is last in each list, so
    // args.back() is what the message must quote, in its original spelling.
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

TEST(Cli, ListKernelsPrintsTheTableAndMeasuresNothing) {
    // Four fields split by tabs: the word --kernel takes, the name in the report, the default size
    // and the large size. MonteCarlo has no size, so its line ends in two tabs.
    const std::string table = "FFT\tFFT\tN=1024\tN=1048576\n"
                              "SOR\tSOR\t100 x 100\t1000 x 1000\n"
                              "MonteCarlo\tMonteCarlo\t\t\n"
                              "Sparse\tSparse matmult\tN=1000, nz=5000\tN=100000, nz=1000000\n"
                              "LU\tLU\tM=100, N=100\tM=1000, N=1000\n";
    // Both size columns are printed anyway, so -large changes nothing. The last case asks for 100
    // seconds and three repetitions, which would take many minutes if the listing did not replace
    // the measurement.
    const std::vector<std::string> cases[] = {
        {"--list-kernels"}, {"-large", "--list-kernels"}, {"--list-kernels", "100", "--repeat", "3"}};
    for (const std::vector<std::string>& args : cases) {
        ProgramRun run = run_veltrix2(args);
        EXPECT_EQ(run.status, 0) << joined(args);
        EXPECT_EQ(run.out, table) << joined(args);
        EXPECT_EQ(run.err, "") << joined(args);
    }
}

// The report's lines after the header and the minimum-time line.
static std::vector<std::string> report_lines(const std::string& out) {
    std::vector<std::string> lines = split_lines(out);
    // Five lines or fewer give an empty list, so a run that printed no report fails the caller's
    // size check instead of forming an invalid range here. A full default run's 13 lines leave 8.
    return lines.size() > 5 ? std::vector<std::string>(lines.begin() + 5, lines.end())
                            : std::vector<std::string>{};
}

TEST(Cli, SomeKernelsAreMeasuredOnAFullRunsDataWithoutAComposite) {
    // Sparse and LU are checked bit for bit after their timed work: a
    // kernel measured on other data than a full run's is a wrong answer.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> starts; // of the report's lines
    };
    // The FFT diagnostic pair appears only when FFT is measured, and the composite only when all
    // five kernels are named. "LU,SOR" still reports SOR first: the order is the run's, not the
    // list's. Two repetitions of Sparse still give one line.
    const Case cases[] = {
        {{"--kernel", "FFT,LU", "0"},
         {"FFT stopwatch ", "FFT stopwatch ", "FFT             Mflops: ", "LU              Mflops: "}},
        {{"--kernel=LU", "0"}, {"LU              Mflops: "}},
        {{"0", "--kernel", "LU,SOR"}, {"SOR             Mflops: ", "LU              Mflops: "}},
        {{"--kernel", "Sparse", "--repeat", "2", "0"}, {"Sparse matmult  Mflops: "}},
        {{"--kernel", "MonteCarlo", "0"}, {"MonteCarlo:     Mflops: "}},
        {{"--kernel", "FFT,SOR,MonteCarlo,Sparse,LU", "0"},
         {"FFT stopwatch ", "FFT stopwatch ", "Composite Score:        ", "FFT ", "SOR ",
          "MonteCarlo: ", "Sparse matmult ", "LU "}},
    };
    for (const Case& c : cases) {
        ProgramRun run = run_veltrix2(c.args);
        EXPECT_EQ(run.status, 0) << joined(c.args) << run.err;
        std::vector<std::string> lines = report_lines(run.out);
        ASSERT_EQ(lines.size(), c.starts.size()) << joined(c.args) << run.out;
        for (size_t i = 0; i < lines.size(); i++) {
            // rfind from position 0 can match only at the start of the line, which makes this a
            // prefix test.
            EXPECT_EQ(lines[i].rfind(c.starts[i], 0), 0u) << joined(c.args) << ": " << lines[i];
        }
        EXPECT_EQ(run.err.find("wrong answer"), std::string::npos) << run.err;
    }
}

TEST(Cli, KernelListsThatNameNoKernelOnceAreRefusedBeforeAnythingRuns) {
    const std::string known = "; the kernels are FFT, SOR, MonteCarlo, Sparse, LU\n";
    const std::string words = "veltrix2: --kernel needs kernel words separated by single commas";
    // Words are matched exactly: case counts, a blank is not trimmed, and "Sparse matmult" is the
    // report's name, not the word. A repeat is found even when another kernel stands between, as
    // in "SOR,FFT,SOR". Empty items, whether leading, trailing, doubled or the whole list, share
    // one message.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--kernel", "fft", "0"}, "veltrix2: --kernel: no kernel is called 'fft'"},
        {{"--kernel", "FFT,Sparse matmult"}, "veltrix2: --kernel: no kernel is called 'Sparse matmult'"},
        {{"--kernel", "LU,LU"}, "veltrix2: --kernel: 'LU' is named twice"},
        {{"--kernel", "SOR,FFT,SOR", "-large"}, "veltrix2: --kernel: 'SOR' is named twice"},
        {{"--kernel="}, words},
        {{"--kernel", ""}, words},
        {{"--kernel", "FFT,"}, words},
        {{"--kernel", ",LU"}, words},
        {{"--kernel", "FFT,,LU", "--each-cpu"}, words},
        {{"--kernel", " FFT"}, "veltrix2: --kernel: no kernel is called ' FFT'"},
    };
    for (const auto& [args, message] : cases) {
        ProgramRun run = run_veltrix2(args);
        EXPECT_EQ(run.status, 1) << joined(args);
        EXPECT_EQ(run.out, "") << joined(args);
        EXPECT_EQ(run.err, message + known) << joined(args);
    }
    // No value at all is a different error from an empty one: it is answered with the usage line,
    // not the list of kernels.
    ProgramRun bare = run_veltrix2({"--kernel"});
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.err, std::string("veltrix2: option '--kernel' needs a value\n") + USAGE);
}

TEST(Cli, SomeKernelsOnEachProcessorHaveNoCompositeColumn) {
    ProgramRun run = run_veltrix2({"--kernel", "FFT,LU", "--each-cpu", "0"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = report_lines(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], " CPU package  core siblings        FFT        LU  verdict");
    for (size_t i = 1; i + 1 < lines.size(); i++) {
        // Package and core may be negative, and the siblings are any word without blanks. Two
        // rates and then the verdict must end the row: a composite column would be a third number
        // and break the match.
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(" *[0-9]+ +-?[0-9]+ +-?[0-9]+ [^ ]+ +"
                                                          "[0-9]+\\.[0-9]{2} +[0-9]+\\.[0-9]{2}  ok")))
            << lines[i];
    }
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("[0-9]+ processors: [0-9]+ ok, 0 slow, 0 WRONG")))
        << lines.back();
}
