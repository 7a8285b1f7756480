/*
 * Checks a Timer's changes of state through its fields and readings, then runs the benchmark
 * program with its process clock replaced through LD_PRELOAD. A start on a stopped timer clears
 * the accumulated time, whereas a resume keeps it; both set a mark from which the running stretch
 * is measured. Stopping or reading a running timer adds that stretch. The tests spend processor
 * time rather than sleep, because that is what timer_now measures by default.
 */
#include "timing/timer.h"

#include "preload.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

// Uses processor time until the process clock has moved on by `seconds`.
static void burn(double seconds) {
    // Callers burn between starting and stopping a timer, so this wait lies inside the measured
    // stretch and gives them a lower bound. There is no matching upper bound, as other work may
    // add to the time.
    double start = timer_now();
    volatile double sink = 0.0;
    while (timer_now() - start < seconds) {
        sink = sink + 1.0;
    }
}

TEST(Timer, NewTimerIsStoppedAtZero) {
    Timer* t = timer_new();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->is_running, 0);
    EXPECT_EQ(t->mark, 0.0);
    EXPECT_EQ(t->accumulated, 0.0);
    EXPECT_EQ(timer_read(t), 0.0);
    timer_delete(t);
    // Deleting a null timer has to be harmless.
    timer_delete((Timer*)nullptr);
}

TEST(Timer, StopAccumulatesAndStoppedReadsAreConstant) {
    Timer* t = timer_new();
    timer_start(t);
    EXPECT_EQ(t->is_running, 1);
    burn(0.01);
    timer_stop(t);
    EXPECT_EQ(t->is_running, 0);
    double first = timer_read(t);
    EXPECT_GE(first, 0.01);
    burn(0.01);
    EXPECT_EQ(timer_read(t), first);
    // Stopping a stopped timer must not add the time burned since the first stop.
    timer_stop(t);
    EXPECT_EQ(timer_read(t), first);
    timer_delete(t);
}

TEST(Timer, StartOnRunningTimerNeitherRestartsNorClears) {
    Timer* t = timer_new();
    timer_start(t);
    double mark = t->mark;
    burn(0.01);
    timer_start(t);
    // An unchanged mark shows that the second start was ignored; a moved one would lose the 10 ms
    // already burned.
    EXPECT_EQ(t->mark, mark);
    timer_stop(t);
    EXPECT_GE(timer_read(t), 0.01);
    timer_delete(t);
}

TEST(Timer, ReadOnRunningTimerIsNonDecreasingAndMovesMark) {
    Timer* t = timer_new();
    timer_start(t);
    double mark = t->mark;
    burn(0.005);
    double a = timer_read(t);
    // A read adds the time since the mark and then moves the mark up, so the next read does not
    // count the same stretch twice.
    EXPECT_GT(t->mark, mark);
    EXPECT_EQ(t->is_running, 1);
    double b = timer_read(t);
    EXPECT_GE(b, a);
    EXPECT_GE(a, 0.005);
    timer_delete(t);
}

TEST(Timer, StartClearsButResumeKeepsAccumulated) {
    Timer* t = timer_new();
    timer_start(t);
    burn(0.02);
    timer_stop(t);
    double first = timer_read(t);

    timer_resume(t);
    double mark = t->mark;
    // Resuming a running timer must leave the mark alone, or the time since the first resume would
    // be lost.
    timer_resume(t);
    EXPECT_EQ(t->mark, mark);
    burn(0.01);
    timer_stop(t);
    EXPECT_GE(timer_read(t), first + 0.01);

    timer_start(t);
    timer_stop(t);
    // The start and stop in immediate succession take far less than the 20 ms burned at first, so
    // a smaller reading shows that the start cleared the old total.
    EXPECT_LT(timer_read(t), first);
    timer_delete(t);
}

TEST(Timer, ResetStopsAndClears) {
    Timer* t = timer_new();
    timer_start(t);
    burn(0.002);
    // Called while the timer is still running, so the reset has to stop it as well as clear it.
    timer_reset(t);
    EXPECT_EQ(t->is_running, 0);
    EXPECT_EQ(t->mark, 0.0);
    EXPECT_EQ(t->accumulated, 0.0);
    timer_delete(t);
}

TEST(TimerRun, AProcessClockThatFailsEndsTheRunAtItsFirstReading) {
    if (!preload_works()) {
        GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
    }
    for (const char* size : {"", "-large"}) {
        std::vector<std::string> args = {"0"};
        if (size[0] != '\0') {
            // The size option goes ahead of the minimum time, giving the arguments "-large" "0".
            args.insert(args.begin(), size);
        }
        ProgramRun run =
            run_with_environment(VELTRIX2_EXE, {{"LD_PRELOAD", VELTRIX2_BAD_CLOCK}}, args);
        SCOPED_TRACE(size);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, build_warning() + "veltrix2: the process clock is not available\n");
        // The header was written; no measurement ended.
        EXPECT_NE(run.out.find("min time per kenel"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Mflops"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("FFT stopwatch"), std::string::npos) << run.out;
    }
}

// With a process clock of 10 ms ticks every kernel's first attempts read
// exactly 0 s at a minimum time of 0: none of them may end a measurement,
// or the report would show an infinite rate.
TEST(TimerRun, AClockOfCoarseTicksStillEndsEveryKernelOnATimeItCanDivideBy) {
    if (!preload_works()) {
        GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
    }
    ProgramRun run =
        run_with_environment(VELTRIX2_EXE, {{"LD_PRELOAD", VELTRIX2_COARSE_CLOCK}}, {"0"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = split_lines(run.out);
    int rates = 0;
    for (const std::string& line : lines) {
        for (const char* label : {"Composite Score:", "Mflops:"}) {
            size_t at = line.find(label);
            if (at != std::string::npos) {
                double rate = strtod(line.c_str() + at + strlen(label), nullptr);
                // strtod returns 0 when no number follows the label, so the test for a positive
                // rate also catches a missing figure.
                EXPECT_TRUE(std::isfinite(rate) && rate > 0.0) << line;
                rates++;
            }
        }
    }
    // Counts the lines of both labels together, so a measurement that goes unreported fails here
    // even if the other rates are good.
    EXPECT_EQ(rates, 6) << run.out;
    // The FFT's final attempt lasted at least one tick.
    ASSERT_GE(lines.size(), 6u) << run.out;
    // Relies on the stopwatch report being the sixth line of the output. The label is skipped by
    // its length and not compared, so lines added or removed before it mean changing this index.
    double seconds = strtod(lines[5].c_str() + strlen("FFT stopwatch "), nullptr);
    EXPECT_GE(seconds, 0.01) << lines[5];
}
