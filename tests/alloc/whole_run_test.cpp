// Whole runs of the allocation-failing build (alloc_hook.cpp): each
// allocation of a run made to fail in turn, and failure points that fall
// alike under the real clock and a coarse one.
#include "measure/kernel.h"
#include "preload.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// The allocations of each phase of a run (alloc_hook.cpp), as the hook
// counted them at exit; empty when err has no count.
static std::vector<long> phase_counts(const std::string& err) {
    std::smatch m;
    std::vector<long> counts;
    if (std::regex_search(err, m, std::regex("alloc-hook: allocations by phase:([ 0-9]*)\n"))) {
        std::istringstream words(m[1].str());
        long count = 0;
        while (words >> count) {
            counts.push_back(count);
        }
    }
    return counts;
}

// err without the hook's count.
static std::string without_count(const std::string& err) {
    return std::regex_replace(err, std::regex("alloc-hook: allocations by phase:[ 0-9]*\n"), "");
}

// A run of the benchmark at a minimum time of 0 with allocation `fail_at`
// (PHASE:K; "" for none) made to fail, counted, and the coarse clock
// preloaded when `coarse`.
static ProgramRun run_failing(const std::string& fail_at, bool coarse) {
    Environment env = {{"VELTRIX2_TEST_COUNT", "1"}};
    if (!fail_at.empty()) {
        env.emplace_back("VELTRIX2_TEST_FAIL_AT", fail_at);
    }
    if (coarse) {
        env.emplace_back("LD_PRELOAD", VELTRIX2_COARSE_CLOCK);
    }
    return run_with_environment(VELTRIX2_FAILING_EXE, env, {"0"});
}

TEST(AllocFailure, WholeRunGivesAFullReportOrNone) {
    ProgramRun base = run_failing("", false);
    ASSERT_EQ(base.status, 0);
    std::vector<long> phases = phase_counts(base.err);
    // Before the kernels (the shared generator at least), then each kernel
    // from its measurement on: FFT, SOR, Monte Carlo (one attempt at least),
    // sparse, then LU with the check and the report.
    const long least[] = {1, 3, 103, 3, 7, 205};
    ASSERT_EQ(phases.size(), std::size(least)) << base.err;
    for (size_t phase = 0; phase < phases.size(); phase++) {
        EXPECT_GE(phases[phase], least[phase]) << phase;
    }

    // Each phase's allocations in turn, until the run no longer reaches the
    // K-th of the phase: any run's own number, however many attempts it made.
    const std::regex one_line("veltrix2: out of memory allocating [a-zA-Z ]+\n");
    long reached = 0;
    long failures = 0;
    for (size_t phase = 0; phase < phases.size(); phase++) {
        for (long k = 1;; k++) {
            std::string at = std::to_string(phase);
            at += ":";
            at += std::to_string(k);
            ProgramRun run = run_failing(at, false);
            std::vector<long> counts = phase_counts(run.err);
            if (counts.size() <= phase) {
                ADD_FAILURE() << at << ": the run ended before the phase, or uncounted: "
                              << run.err;
                break;
            }
            if (counts[phase] < k) {
                break;
            }
            reached++;
            if (run.status == 0) {
                EXPECT_NE(run.out.find("Composite Score:"), std::string::npos) << at;
                continue;
            }
            failures++;
            EXPECT_EQ(run.status, 1) << at;
            EXPECT_EQ(run.out.find("Composite Score"), std::string::npos) << at;
            std::string err = without_warnings(without_count(run.err));
            EXPECT_TRUE(err.empty() || std::regex_match(err, one_line)) << at << run.err;
            if (k > 10000) {
                ADD_FAILURE() << "no end to the allocations of phase " << phase;
                break;
            }
        }
    }
    long total = 0;
    for (long count : phases) {
        total += count;
    }
    EXPECT_GE(reached, total - 2);
    EXPECT_GE(failures, reached - 2);
}

TEST(AllocFailure, AFailurePointFailsAlikeUnderEitherClock) {
    if (!preload_works()) {
        GTEST_SKIP() << "a preloaded clock cannot run under AddressSanitizer";
    }
    // Under the coarse clock every kernel makes more attempts than under the
    // real one, and Monte Carlo allocates a generator in each, so a point
    // found in a run under one clock and judged in a run under the other
    // (each pair compared says both ways round) meets a different number of
    // earlier allocations. The points: each kernel's first three allocations
    // (Monte Carlo's third in its first attempt), every allocation of the
    // sparse product's problem and its timer, and every fourth of LU's, from
    // its problem to its timer: all of these after Monte Carlo's attempts.
    std::vector<std::string> points;
    for (int phase = 1; phase <= 3; phase++) {
        for (int k = 1; k <= 3; k++) {
            points.push_back(std::to_string(phase) + ":" + std::to_string(k));
        }
    }
    for (int k = 1; k <= 1 + 5 + 1; k++) {
        points.push_back("4:" + std::to_string(k));
    }
    for (int k = 1; k <= 1 + 101 + 101 + 1 + 1; k += 4) {
        points.push_back("5:" + std::to_string(k));
    }
    for (const std::string& at : points) {
        ProgramRun real = run_failing(at, false);
        ProgramRun coarse = run_failing(at, true);
        EXPECT_EQ(real.status, 1) << at << real.err;
        EXPECT_EQ(coarse.status, real.status) << at;
        EXPECT_EQ(without_shared_processor(without_count(coarse.err)),
                  without_shared_processor(without_count(real.err)))
            << at;
    }
}
