// Which processors are slow, from composites and spreads chosen so that
// each rule decides a case: the spread, the median of an even count, a
// wrong answer, too few repetitions or processors, processors gone.
#include "harness/cpus.h"

#include "run_program.h"

#include <gtest/gtest.h>
#include <vector>

// The vectors are parallel, indexed by processor: composites sets the count, so spreads, wrong and
// slow need the same length, and gone does too unless it is empty.
struct SlowCase {
    const char* what;
    std::vector<double> composites;
    std::vector<double> spreads;
    std::vector<bool> wrong;
    int repeat;
    std::vector<bool> slow;
    std::vector<bool> gone = {}; // none when empty
};

TEST(Cpus, SlowIsBelowTheMedianByMoreThanItsOwnSpread) {
    // In the first two cases the median is 95 and 90 lies 5 below it, about 5.3 percent, so a
    // spread of 6 covers the gap and 4 does not. For the even count the median is (96 + 94) / 2 =
    // 95: 94 is within its 1.5, but measured against 96 it would not be. With the gone processor
    // left out, the median of 100, 96 and 90 is 96, so only 90 is slow; at 98 the 96 would be too.
    const SlowCase cases[] = {
        {"within its spread of the median", {100, 90}, {0, 6}, {false, false}, 3, {false, false}},
        {"beyond its spread", {100, 90}, {0, 4}, {false, false}, 3, {false, true}},
        {"an odd count's middle",
         {100, 95, 70},
         {0, 0, 0},
         {false, false, false},
         3,
         {false, false, true}},
        {"an even count's two middles",
         {100, 96, 94, 60},
         {0, 0, 1.5, 0},
         {false, false, false, false},
         5,
         {false, false, false, true}},
        {"a wrong answer is not slow",
         {100, 100, 70},
         {0, 0, 0},
         {false, false, true},
         3,
         {false, false, false}},
        {"too few repetitions",
         {100, 100, 70},
         {0, 0, 0},
         {false, false, false},
         2,
         {false, false, false}},
        {"one processor", {50}, {0}, {false}, 3, {false}},
        // Counted, the gone one would move the median to 98.
        {"a processor gone counts for nothing",
         {100, 96, 90, 200},
         {0, 0, 0, 0},
         {false, false, false, false},
         3,
         {false, false, true, false},
         {false, false, false, true}},
        {"one processor left", {100, 50}, {0, 0}, {false, false}, 3, {false, false}, {false, true}},
    };
    for (const SlowCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CpuRun> cpus(c.composites.size(), CpuRun{});
        for (size_t i = 0; i < cpus.size(); i++) {
            cpus[i].cpu = (int)i;
            cpus[i].composite = c.composites[i];
            cpus[i].spread = c.spreads[i];
            cpus[i].runs.wrong = c.wrong[i];
            // Starts as the opposite of the expected mark, so cpus_mark_slow has to write it for
            // each processor, the wrong and gone ones included; an entry it skipped would fail.
            cpus[i].slow = !c.slow[i];
            cpus[i].gone = !c.gone.empty() && c.gone[i];
        }
        CpuRuns runs = {};
        runs.cpus = cpus.data();
        runs.count = (int)cpus.size();
        cpus_mark_slow(&runs, c.repeat);
        for (size_t i = 0; i < cpus.size(); i++) {
            EXPECT_EQ(cpus[i].slow, c.slow[i]) << "processor " << i;
        }
    }
}

static int print_no_processors(void* ctx) {
    (void)ctx;
    CpuRuns none = {};
    // Selecting all kernels gives the heading its five kernel columns and Composite; with no
    // processors, only the heading and the totals are printed.
    none.selected = KERNEL_ALL;
    cpus_print(&none);
    return 0;
}

TEST(Cpus, TableHeadingKeepsItsBytes) {
    ProgramRun run = run_forked(print_no_processors, nullptr);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, " CPU package  core siblings        FFT       SOR MonteCarlo    Sparse        LU "
                       "Composite  verdict\n"
                       "0 processors: 0 ok, 0 slow, 0 WRONG\n");
}

TEST(Cpus, SiblingListsAreReadAsTheSystemWritesThem) {
    struct Case {
        const char* text;
        std::vector<int> cpus;
    };
    // What was read before a bad item is kept, so "3,x" gives 3, but a range without its end,
    // "2-", gives nothing. "0-99" stops at the eight entries the array holds.
    const Case cases[] = {
        {"0,8", {0, 8}},         {"0-3", {0, 1, 2, 3}}, {"5", {5}},     {"0-2,7-8", {0, 1, 2, 7, 8}},
        {"-", {}},               {"", {}},              {"x1", {}},     {"3,x", {3}},
        {"2-", {}},              {"4,", {4}},           {"0-99", {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        int cpus[8] = {};
        int count = cpus_parse_list(c.text, cpus, 8);
        EXPECT_EQ(std::vector<int>(cpus, cpus + count), c.cpus) << c.text;
    }
}
