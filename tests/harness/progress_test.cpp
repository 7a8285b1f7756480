// What the progress line says, drawing by drawing, on a terminal: which
// kernel is measured (k of 5, by name, in the run order), the repetitions of
// its kernel in the current attempt (1, then doubling from one attempt to
// the next, "repetition" for one), and the seconds so far (from 0.0, never
// going back within a kernel), and the estimate of the seconds left; with
// --each-cpu, the processor it runs on, each processor of the affinity set
// in turn; with samples in worker processes, the sample of how many.
#include "terminal.h"

#include <gtest/gtest.h>
#include <regex>
#include <sched.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

struct Drawing {
    int sample;  // 0 without one
    int samples; // 0 without a count
    int cpu; // -1 without a processor
    int k;
    std::string name;
    long repetitions;
    std::string unit;
    double seconds;
    long left; // -1 without an estimate
};

// Every drawing of the line: the text after each erase, up to the next
// carriage return or newline, that reads as a progress line (whose estimate
// at the end may be cut at the terminal's width).
std::vector<Drawing> drawings(const std::string& terminal, std::vector<std::string>* others) {
    static const std::regex line(
        "(sample ([0-9]+)(/([0-9]+))?: )?(processor ([0-9]+): )?\\[([0-9])/5\\] ([A-Za-z ]+): "
        "([0-9]+) (repetitions?), ([0-9]+\\.[0-9]) s so far(, about ([0-9]+) s left|, [a-z0-9 ]*)?");
    std::vector<Drawing> found;
    const std::string erase = "\r\033[K";
    for (size_t at = terminal.find(erase); at != std::string::npos;
         at = terminal.find(erase, at + 1)) {
        size_t start = at + erase.size();
        size_t end = terminal.find_first_of("\r\n", start);
        std::string text = terminal.substr(start, end == std::string::npos ? end : end - start);
        std::smatch m;
        if (std::regex_match(text, m, line)) {
            found.push_back({m[2].matched ? atoi(m[2].str().c_str()) : 0,
                             m[4].matched ? atoi(m[4].str().c_str()) : 0,
                             m[6].matched ? atoi(m[6].str().c_str()) : -1,
                             atoi(m[7].str().c_str()), m[8].str(), atol(m[9].str().c_str()),
                             m[10].str(), atof(m[11].str().c_str()),
                             m[13].matched ? atol(m[13].str().c_str()) : -1});
        } else if (!text.empty()) {
            others->push_back(text);
        }
    }
    return found;
}

const char* const NAMES[5] = {"FFT", "SOR", "MonteCarlo", "Sparse matmult", "LU"};

// Checks one processor's (or the one run's, or one sample's) drawings: five
// kernels in order, each from one repetition, doubling, with its time so
// far, and (calibrating) with an estimate of the time left.
void expect_kernels(const std::vector<Drawing>& d, size_t* at, int cpu, int sample = 0,
                    int samples = 0) {
    for (int k = 1; k <= 5; k++) {
        ASSERT_LT(*at, d.size()) << "kernel " << k;
        const Drawing* first = &d[*at];
        EXPECT_EQ(first->k, k);
        EXPECT_EQ(first->name, NAMES[k - 1]);
        EXPECT_EQ(first->cpu, cpu);
        EXPECT_EQ(first->sample, sample);
        EXPECT_EQ(first->samples, samples);
        if (sample <= 1) {
            EXPECT_GE(first->left, 0) << first->name;
        }
        EXPECT_EQ(first->repetitions, 1);
        EXPECT_EQ(first->unit, "repetition");
        EXPECT_EQ(first->seconds, 0.0);
        size_t drawn = 1;
        if (sample > 1) {
            // From the first sample's cycles: one attempt, drawn once.
            ++*at;
            continue;
        }
        for (++*at; *at < d.size() && d[*at].k == k && d[*at].cpu == cpu; ++*at, ++drawn) {
            const Drawing& now = d[*at];
            const Drawing& before = d[*at - 1];
            EXPECT_EQ(now.name, NAMES[k - 1]);
            EXPECT_EQ(now.repetitions, 2 * before.repetitions) << now.name;
            EXPECT_EQ(now.unit, "repetitions");
            EXPECT_GE(now.seconds, before.seconds) << now.name;
        }
        // A minimum time of 0.05 s or more takes more than one attempt of
        // every kernel: one repetition of each lasts far less.
        EXPECT_GT(drawn, 1u) << NAMES[k - 1];
    }
}

} // namespace

TEST(Progress, EachDrawingNamesTheKernelItsRepetitionsAndTheTimeSoFar) {
    TerminalRun run = run_on_terminal(VELTRIX2_EXE, {"0.05"}, false, "xterm");
    ASSERT_EQ(run.status, 0) << run.terminal;
    std::vector<std::string> others;
    std::vector<Drawing> d = drawings(run.terminal, &others);
    size_t at = 0;
    expect_kernels(d, &at, -1);
    EXPECT_EQ(at, d.size());
}

TEST(Progress, EachProcessorInTurnIsNamed) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; cpu++) {
        if (CPU_ISSET(cpu, &set)) {
            cpus.push_back(cpu);
        }
    }
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu : cpus) {
        CPU_SET(cpu, &chosen);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof chosen, &chosen), 0);
    TerminalRun run = run_on_terminal(VELTRIX2_EXE, {"--each-cpu", "0.05"}, false, "xterm");
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    ASSERT_EQ(run.status, 0) << run.terminal;
    std::vector<std::string> others;
    std::vector<Drawing> d = drawings(run.terminal, &others);
    size_t at = 0;
    for (int cpu : cpus) {
        SCOPED_TRACE(cpu);
        expect_kernels(d, &at, cpu);
    }
    EXPECT_EQ(at, d.size());

    TerminalRun all = run_on_terminal(VELTRIX2_EXE, {"--all-cpus", "0"}, false, "xterm");
    ASSERT_EQ(all.status, 0) << all.terminal;
    others.clear();
    EXPECT_TRUE(drawings(all.terminal, &others).empty()) << all.terminal;
    EXPECT_NE(all.terminal.find("\r\033[Kmeasuring on every processor at once"),
              std::string::npos)
        << all.terminal;
}

TEST(Progress, EachSampleInAWorkerIsNamedWithTheTimeLeft) {
    // Three workers: the first doubles every kernel from one repetition,
    // the later two start from the cycles it found, each naming its sample
    // of three and, from the second on, the seconds the ones after it take.
    TerminalRun run = run_on_terminal(VELTRIX2_EXE, {"--repeat", "3", "0.2"}, false, "xterm");
    ASSERT_EQ(run.status, 0) << run.terminal;
    std::vector<std::string> others;
    std::vector<Drawing> d = drawings(run.terminal, &others);
    size_t at = 0;
    for (int sample = 1; sample <= 3; sample++) {
        SCOPED_TRACE(sample);
        expect_kernels(d, &at, -1, sample, 3);
    }
    EXPECT_EQ(at, d.size());
    // At the first kernel of the first sample, the estimate holds the four
    // kernels after it, twice the minimum time each as they calibrate: at
    // least 1.6 s. The second sample's holds the third's time (at least
    // the five kernels' 1 s): more than the third's own, which has only
    // its five kernels still to come (1 s).
    long first = -1;
    long second = -1;
    long third = -1;
    for (const Drawing& one : d) {
        long* seen = one.sample == 1 ? &first : one.sample == 2 ? &second : &third;
        if (one.k == 1 && *seen < 0) {
            *seen = one.left;
        }
    }
    EXPECT_GE(first, 2);
    EXPECT_GT(second, third);
    EXPECT_EQ(third, 1);
}
