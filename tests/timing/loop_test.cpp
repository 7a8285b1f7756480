/*
 * Drives loop_run with callbacks that record or count their calls, and checks loop_rate on fixed
 * figures. loop_run passes the callback a cycle count that starts at 1 and doubles until an
 * attempt takes a positive time of at least the minimum, or until the count reaches 2^30. The
 * callbacks reach each test's own data through ctx, which lets the test compare what was run with
 * the returned LoopResult and with what a watcher was told.
 */
#include "timing/loop.h"

#include <gtest/gtest.h>
#include <vector>

struct Recorder {
    std::vector<int> attempts;
    double seconds_per_cycle;
};

// Records each attempt and burns seconds_per_cycle of processor time per cycle.
static void record_work(void* ctx, int cycles) {
    Recorder* rec = (Recorder*)ctx;
    rec->attempts.push_back(cycles);
    // The deadline grows with the cycles: at 0.001 s per cycle, an attempt of 4 cycles burns at
    // least 4 ms.
    double until = timer_now() + rec->seconds_per_cycle * cycles;
    volatile double sink = 0.0;
    while (timer_now() < until) {
        sink = sink + 1.0;
    }
}

TEST(Loop, DoublesCyclesUntilAnAttemptLastsTheMinimumTime) {
    Timer* t = timer_new();
    Recorder rec = {{}, 0.001};
    LoopResult run = loop_run(t, 0.02, record_work, &rec, nullptr);
    ASSERT_FALSE(rec.attempts.empty());
    for (size_t i = 0; i < rec.attempts.size(); i++) {
        EXPECT_EQ(rec.attempts[i], 1 << i);
    }
    EXPECT_EQ(run.cycles, rec.attempts.back());
    EXPECT_GE(run.seconds, 0.02);
    // Exact equality works because loop_run leaves the timer stopped, so reading it again adds
    // nothing.
    EXPECT_EQ(run.seconds, timer_read(t));
    EXPECT_EQ(t->is_running, 0);
    // 1 ms per cycle reaches 20 ms at 32 cycles at the latest.
    EXPECT_LE(run.cycles, 32);
    timer_delete(t);
}

TEST(Loop, MinimumTimeOfZeroOrLessEndsAtTheFirstPositiveAttempt) {
    // Neither value asks for any time, so the first attempt, which burns about 1 ms, is enough.
    const double min_times[] = {0.0, -1.0};
    for (double min_time : min_times) {
        Timer* t = timer_new();
        Recorder rec = {{}, 0.001};
        LoopResult run = loop_run(t, min_time, record_work, &rec, nullptr);
        EXPECT_EQ(run.cycles, 1) << min_time;
        EXPECT_GT(run.seconds, 0.0) << min_time;
        timer_delete(t);
    }
}

// Returns at once, so an attempt may well read 0 s; ctx points to the number of calls.
static void no_work(void* ctx, int cycles) {
    (void)cycles;
    (*(int*)ctx)++;
}

TEST(Loop, AttemptReadingZeroIsNeverFinal) {
    Timer* t = timer_new();
    int calls = 0;
    LoopResult run = loop_run(t, 0.0, no_work, &calls, nullptr);
    EXPECT_GT(run.seconds, 0.0);
    // One call per attempt, cycles doubling from 1: 2^(calls - 1) at the end.
    ASSERT_GE(calls, 1);
    // The cap of 2^30 cycles is reached on call 31, which also keeps the shift below within an
    // int.
    ASSERT_LE(calls, 31);
    EXPECT_EQ(run.cycles, 1 << (calls - 1));
    timer_delete(t);
}

TEST(Loop, CycleCapEndsTheLoopWhateverTheTime) {
    Timer* t = timer_new();
    int calls = 0;
    // No attempt here lasts 1.0e9 seconds, so only the cap can end the loop: one call at 1 cycle
    // and 30 doublings make 31.
    LoopResult run = loop_run(t, 1.0e9, no_work, &calls, nullptr);
    EXPECT_EQ(run.cycles, 1 << 30);
    EXPECT_EQ(calls, 31);
    timer_delete(t);
}

struct Seen {
    std::vector<LoopResult> attempts;
    std::vector<bool> finals;
};

static void see(void* ctx, const LoopResult* attempt, bool final) {
    Seen* seen = (Seen*)ctx;
    // Stores a copy, so the checks after the run do not depend on how long the pointer stays
    // valid.
    seen->attempts.push_back(*attempt);
    seen->finals.push_back(final);
}

TEST(Loop, WatcherSeesEveryAttemptAndOnlyTheLastIsFinal) {
    Timer* t = timer_new();
    Recorder rec = {{}, 0.001};
    Seen seen;
    LoopWatch watch = {see, &seen};
    LoopResult run = loop_run(t, 0.01, record_work, &rec, &watch);
    ASSERT_EQ(seen.attempts.size(), rec.attempts.size());
    for (size_t i = 0; i < seen.attempts.size(); i++) {
        EXPECT_EQ(seen.attempts[i].cycles, rec.attempts[i]);
        EXPECT_EQ(seen.finals[i], i + 1 == seen.attempts.size()) << i;
        EXPECT_GT(seen.attempts[i].wall_seconds, 0.0) << i;
    }
    EXPECT_EQ(seen.attempts.back().cycles, run.cycles);
    EXPECT_EQ(seen.attempts.back().seconds, run.seconds);
    EXPECT_EQ(seen.attempts.back().wall_seconds, run.wall_seconds);
    timer_delete(t);
}

TEST(Loop, RateIsFlopsPerSecondInMillions) {
    // 1.0e6 operations in 0.5 s are 2.0e6 per second, reported as 2.0.
    EXPECT_EQ(loop_rate(1.0e6, 0.5), 2.0);
    // The default FFT's count over 8 cycles in a quarter second.
    EXPECT_DOUBLE_EQ(loop_rate(425840.0, 0.25), 1.70336);
}
