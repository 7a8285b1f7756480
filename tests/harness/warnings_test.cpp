// The warnings a run gives after its report, from the samples it measured.
// A kernel can reach the cycle cap only after minutes of work, so its
// samples are made up here.
#include "harness/report.h"
#include "harness/warn.h"
#include "run_program.h"

#include <gtest/gtest.h>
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
