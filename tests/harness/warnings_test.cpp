// The warnings a run gives after its report, from the samples it measured.
// A kernel can reach the cycle cap only after minutes of work, so its
// samples are made up here.
#include "harness/report.h"
#include "measure/measure.h"
#include "harness/warn.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <vector>

struct CapCase {
    int repeat;
    std::vector<int> capped; // rep * KERNEL_COUNT + k of the samples at the cap
    double capped_seconds;
    double min_time;
    std::string err; // what standard error shows
};

// In a child: quiet, precise samples (0.5 s of processor and wall time
// each), the ones named at the cap, then the warnings.
static int warn_of(void* ctx) {
    const CapCase* c = (const CapCase*)ctx;
    std::vector<Measurement> samples((size_t)(c->repeat * KERNEL_COUNT),
                                     Measurement{100.0, 1024, 0.5, 0.5, 5.0e7, 0.0, {}});
    for (int i : c->capped) {
        samples[(size_t)i].cycles = LOOP_CYCLES_MAX;
        samples[(size_t)i].seconds = c->capped_seconds;
        samples[(size_t)i].wall_seconds = c->capped_seconds;
    }
    Warnings w;
    warn_start(&w);
    report_warn_precision(&w, samples.data(), c->repeat, KERNEL_ALL, c->min_time);
    int kept = w.count;
    warn_release(&w);
    // Every warning is kept for the record as well.
    return kept;
}

TEST(Warnings, WarnsOfEveryKernelStoppedAtTheCycleCap) {
    const std::string cap = "veltrix2: warning: ";
    const CapCase cases[] = {
        {1,
         {2},
         0.25,
         2.0,
         cap + "MonteCarlo: stopped at the cap of 1073741824 repetitions after 0.25 s, short of "
               "the minimum time of 2.00 s\n"},
        // At the cap but long enough: nothing to say.
        {1, {2}, 2.5, 2.0, ""},
        {1, {}, 0.5, 2.0, ""},
        // A cap in any repetition counts; each kernel is named once.
        {3,
         {5, 4 + 5, 4 + 10},
         0.75,
         1.0,
         cap +
             "FFT: stopped at the cap of 1073741824 repetitions after 0.75 s, short of the minimum "
             "time of 1.00 s\n" +
             cap +
             "LU: stopped at the cap of 1073741824 repetitions after 0.75 s, short of the "
             "minimum time of 1.00 s\n"},
    };
    for (const CapCase& c : cases) {
        ProgramRun run = run_forked(warn_of, (void*)&c);
        EXPECT_EQ(run.err, c.err) << c.repeat << " " << c.capped.size();
        EXPECT_EQ(run.status, (int)split_lines(c.err).size());
        EXPECT_EQ(run.out, "");
    }
}

// Samples of 0.5 s on an idle machine, and those named disturbed by the
// other processors' share, the hypervisor's steal or a thermal throttle.
struct DisturbedSample {
    int index; // rep * KERNEL_COUNT + k
    unsigned cause;
    double size; // the share, or the count of throttles
};

static std::vector<Measurement> disturbed_samples(int repeat, const std::vector<DisturbedSample>& which) {
    Measurement quiet = {100.0, 1024, 0.5, 0.5, 5.0e7, CONDITIONS_SHARED_BYTES + 1.0, {}};
    quiet.conditions.known = CONDITIONS_CPU | CONDITIONS_OTHERS_BUSY | CONDITIONS_STEAL |
                             CONDITIONS_THROTTLES | CONDITIONS_INVOLUNTARY;
    quiet.conditions.others_busy = 0.05;
    std::vector<Measurement> samples((size_t)(repeat * KERNEL_COUNT), quiet);
    for (const DisturbedSample& d : which) {
        Conditions* c = &samples[(size_t)d.index].conditions;
        if (d.cause == CONDITIONS_OTHERS_BUSY) {
            c->others_busy = d.size;
        } else if (d.cause == CONDITIONS_STEAL) {
            c->steal = d.size;
        } else {
            c->throttles = (long)d.size;
        }
    }
    return samples;
}

struct DisturbedCase {
    int repeat;
    std::vector<DisturbedSample> which;
    std::string err;
};

static int warn_disturbed_of(void* ctx) {
    const DisturbedCase* c = (const DisturbedCase*)ctx;
    std::vector<Measurement> samples = disturbed_samples(c->repeat, c->which);
    Warnings w;
    warn_start(&w);
    report_warn_disturbed(&w, samples.data(), c->repeat, KERNEL_ALL);
    int kept = w.count;
    warn_release(&w);
    return kept;
}

TEST(Warnings, ADisturbedSampleIsNamedWithItsCauseAndItsSize) {
    const std::string warning = "veltrix2: warning: ";
    const DisturbedCase cases[] = {
        {1, {}, ""},
        {3, {}, ""},
        {1,
         {{1, CONDITIONS_OTHERS_BUSY, 0.96}, {3, CONDITIONS_OTHERS_BUSY, 0.92}},
         warning + "SOR, Sparse matmult: the other processors were 96 % busy during their final "
                   "attempts; shared caches and memory slow these kernels: rerun on an idle "
                   "machine\n"},
        {1,
         {{4, CONDITIONS_OTHERS_BUSY, CONDITIONS_OTHERS_LIMIT}},
         warning + "LU: the other processors were 90 % busy during its final attempt; shared "
                   "caches and memory slow this kernel: rerun on an idle machine\n"},
        // Below the limit: nothing.
        {1, {{4, CONDITIONS_OTHERS_BUSY, CONDITIONS_OTHERS_LIMIT - 0.01}}, ""},
        // One kernel in two of three repetitions: the largest share.
        {3,
         {{KERNEL_COUNT + 0, CONDITIONS_OTHERS_BUSY, 0.97}, {2 * KERNEL_COUNT + 0, CONDITIONS_OTHERS_BUSY, 0.93}},
         warning + "FFT: the other processors were 97 % busy during their final attempts; shared "
                   "caches and memory slow this kernel: rerun on an idle machine\n"},
        // Each cause its own line, in their order.
        {1,
         {{2, CONDITIONS_THROTTLES, 3}, {0, CONDITIONS_STEAL, 0.125}, {2, CONDITIONS_OTHERS_BUSY, 0.95}},
         warning + "MonteCarlo: the other processors were 95 % busy during its final attempt; shared "
                   "caches and memory slow this kernel: rerun on an idle machine\n" +
             warning + "FFT: the hypervisor took 12 % of the processor's time during its final "
                       "attempt: rerun when the host is idle\n" +
             warning + "MonteCarlo: the processor was throttled for heat 3 times during its final "
                       "attempt: let the machine cool\n"},
    };
    for (const DisturbedCase& c : cases) {
        ProgramRun run = run_forked(warn_disturbed_of, (void*)&c);
        EXPECT_EQ(run.err, c.err) << c.repeat << " " << c.which.size();
        EXPECT_EQ(run.status, (int)split_lines(c.err).size());
        EXPECT_EQ(run.out, "");
    }
}

struct UnstableCase {
    int cpus; // the processors the run may use
    std::vector<DisturbedSample> which;
    std::string cause; // what the verdict says of the samples
};

// SOR's rates of three repetitions vary by 20 %; the others' not at all.
static int unstable_of(void* ctx) {
    const UnstableCase* c = (const UnstableCase*)ctx;
    cpu_set_t all;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof all, &all) != 0) {
        return 100;
    }
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < c->cpus; cpu++) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &set);
            taken++;
        }
    }
    if (CPU_COUNT(&set) != c->cpus || sched_setaffinity(0, sizeof set, &set) != 0) {
        return 100;
    }
    std::vector<Measurement> samples = disturbed_samples(3, c->which);
    samples[1].rate = 80.0;
    samples[KERNEL_COUNT + 1].rate = 120.0;
    Warnings w;
    warn_start(&w);
    report_spread(&w, samples.data(), 3, KERNEL_ALL);
    warn_release(&w);
    return 0;
}

TEST(Warnings, TheUnstableVerdictNamesItsCauseAndTellsOnlyAnUnpinnedRunToPinItself) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const UnstableCase cases[] = {
        {1, {}, ""},
        {1,
         {{1, CONDITIONS_OTHERS_BUSY, 0.9}, {KERNEL_COUNT + 1, CONDITIONS_STEAL, 0.1},
          {KERNEL_COUNT + 2, CONDITIONS_OTHERS_BUSY, 0.9}},
         " (2 of their 3 samples disturbed: the other processors busy, the hypervisor's steal)"},
        {2, {{1, CONDITIONS_OTHERS_BUSY, 0.9}}, " (1 of their 3 samples disturbed: the other processors busy)"},
        {2, {}, ""},
    };
    for (const UnstableCase& c : cases) {
        if (CPU_COUNT(&all) < c.cpus) {
            continue;
        }
        ProgramRun run = run_forked(unstable_of, (void*)&c);
        ASSERT_EQ(run.status, 0);
        std::string pin = c.cpus == 1 ? "" : ", pin the run to one processor (taskset -c N)";
        std::string verdict = "veltrix2: warning: unstable: SOR vary by more than 5 % between repetitions" +
                              c.cause + "; run on a quiet machine" + pin + ", or use a longer minimum time";
        EXPECT_NE(run.err.find(verdict), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("pin the run"), c.cpus == 1 ? std::string::npos : run.err.find(pin) + 2)
            << run.err;
    }
}
