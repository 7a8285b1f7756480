// The run order, as a run shows it: the kernels are measured FFT, SOR,
// Monte Carlo, sparse, LU, one after the other on the one shared generator,
// so every kernel is timed on the very inputs that the check then builds
// again and checks.
#include "harness/options.h"
#include "harness/runs.h"
#include "harness/watch.h"
#include "run_program.h"
#include "support/random.h"
#include "terminal.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

// The "draws: " lines of a run of the drawing build: one per vector or
// matrix drawn, in order.
static std::vector<std::string> draws_of(const std::string& err) {
    std::vector<std::string> draws;
    for (const std::string& line : split_lines(err)) {
        if (line.rfind("draws: ", 0) == 0) {
            draws.push_back(line);
        }
    }
    return draws;
}

TEST(Run, EveryMeasurementDrawsWhatTheCheckDrawsInTheSameOrder) {
    // Each pass of measurements (every repetition on every processor)
    // builds its problems on a generator of its own, fresh from the shared
    // seed, so every pass draws the same values in the same order; the check
    // after it builds, on a fresh generator too, the problems its timed
    // check did not settle (the FFT's and SOR's, the ones before them in the
    // run order), which are those same first draws.
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        cpus = CPU_COUNT(&set);
    }
    struct Case {
        std::vector<std::string> args;
        long passes; // passes of measurements, each followed by a check or not
        long checks;
    };
    const Case cases[] = {
        {{"0"}, 1, 1},
        {{"--repeat", "3", "0"}, 3, 1},
        {{"-large", "0"}, 1, 1},
        // One run and its check on each processor.
        {{"--each-cpu", "0"}, cpus, cpus},
    };
    // The FFT's data, the SOR grid, the sparse x and values, the LU matrix
    // (the check of the FFT's timed work draws its input again value by
    // value, not as a vector); the check draws the FFT's data and the SOR
    // grid again.
    const size_t per_pass = 5;
    const size_t per_check = 2;
    const size_t check_draws[per_check] = {0, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ProgramRun run = run_program(VELTRIX2_DRAWING_EXE, c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> draws = draws_of(run.err);
        ASSERT_EQ(draws.size(), (size_t)c.passes * per_pass + (size_t)c.checks * per_check)
            << run.err;
        // Every pass, and every check, draws what the first pass drew.
        size_t at = 0;
        for (long pass = 0; pass < c.passes; pass++) {
            for (size_t i = 0; i < per_pass; i++, at++) {
                EXPECT_EQ(draws[at], draws[i]) << at;
            }
            bool checked = c.checks == c.passes || pass + 1 == c.passes;
            for (size_t i = 0; checked && i < per_check; i++, at++) {
                EXPECT_EQ(draws[at], draws[check_draws[i]]) << at;
            }
        }
    }
}

TEST(Run, ProgressShowsTheKernelsInTheRunOrder) {
    const char* const names[] = {"FFT", "SOR", "MonteCarlo", "Sparse matmult", "LU"};
    struct Case {
        std::vector<std::string> args;
        int passes;
    };
    const Case cases[] = {{{"0.02"}, 1}, {{"--repeat", "2", "0"}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        TerminalRun run = run_on_terminal(VELTRIX2_EXE, c.args, false, "xterm");
        EXPECT_EQ(run.status, 0);
        // Every kernel the progress line names, once for each run of lines
        // naming it.
        std::vector<std::string> shown;
        const std::regex progress("\\[([0-9])/" + std::to_string(KERNEL_COUNT) +
                                  "\\] ([A-Za-z ]+): [0-9]+ repetitions?");
        for (std::sregex_iterator m(run.terminal.begin(), run.terminal.end(), progress), end;
             m != end; ++m) {
            std::string label = (*m)[1].str() + " " + (*m)[2].str();
            if (shown.empty() || shown.back() != label) {
                shown.push_back(label);
            }
        }
        std::vector<std::string> expected;
        for (int pass = 0; pass < c.passes; pass++) {
            for (int k = 0; k < 5; k++) {
                expected.push_back(std::to_string(k + 1) + " " + names[k]);
            }
        }
        EXPECT_EQ(shown, expected) << run.terminal;
    }
}

// Every attempt the loop reports, with the kernel being measured.
struct Attempts {
    Watch* watch;
    std::vector<int> kernels, cycles;
    std::vector<bool> finals;
};

static void note_attempt(void* ctx, const LoopResult* attempt, bool final) {
    Attempts* a = (Attempts*)ctx;
    a->kernels.push_back(a->watch->kernel);
    a->cycles.push_back(attempt->cycles);
    a->finals.push_back(final);
}

TEST(Run, RepetitionsStartFromTheCyclesTheFirstFound) {
    // Measured in this process, with the progress line off and every
    // attempt noted: the first time each kernel doubles from one cycle, the
    // later times start from the cycles the first time ended with.
    const char* argv[] = {"veltrix2", "--repeat-in-process", "3", "0.01", nullptr};
    Options o;
    ASSERT_EQ(options_parse(4, argv, &o), OPTIONS_RUN);
    Watch watch;
    watch_start(&watch, false);
    Attempts seen = {&watch, {}, {}, {}};
    watch.loop = LoopWatch{note_attempt, &seen};
    RandomStream* shared = random_new(SHARED_SEED);
    KernelRuns runs = {};
    runs_measure(&o, KERNEL_ALL, -1, &shared, &watch, &runs);
    EXPECT_FALSE(runs.wrong);
    // Each repetition's attempts, kernel by kernel in the run order.
    size_t i = 0;
    for (int rep = 0; rep < 3; rep++) {
        for (int k = 0; k < KERNEL_COUNT; k++) {
            SCOPED_TRACE(std::to_string(rep) + " " + KERNELS[k]->name);
            int expected = rep == 0 ? 1 : runs.samples[k].cycles;
            for (; i < seen.kernels.size(); i++, expected *= 2) {
                ASSERT_EQ(seen.kernels[i], k);
                EXPECT_EQ(seen.cycles[i], expected);
                if (seen.finals[i]) {
                    EXPECT_EQ(seen.cycles[i], runs.samples[rep * KERNEL_COUNT + k].cycles);
                    i++;
                    break;
                }
            }
        }
    }
    EXPECT_EQ(i, seen.kernels.size());
    runs_release(&runs);
    random_delete(shared);
}
