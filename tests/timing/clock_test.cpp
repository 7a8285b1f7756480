// The timer's clocks against the system's own, read independently around
// each reading of ours: busy loops on two threads and a sleep, so that the
// process's processor time, one thread's processor time and the wall clock
// all move by different amounts (0.1 s, 0.05 s and at least 0.15 s).
// Every reading of ours is bracketed by two of the system clock's, so the
// check holds however the machine is loaded: a processor clock does not
// move while the process waits. The tolerance of 1 ms covers clock()'s
// microsecond steps many times over; each fault it is there for is off by
// 50 ms or more.
#include "timing/timer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

static const double TOLERANCE = 1.0e-3;

static double seconds_of(clockid_t clock) {
    struct timespec t;
    EXPECT_EQ(clock_gettime(clock, &t), 0);
    return (double)t.tv_sec + (double)t.tv_nsec * 1.0e-9;
}

// Uses `seconds` of the calling thread's processor time, by the system's
// thread clock.
static void burn(double seconds) {
    double start = seconds_of(CLOCK_THREAD_CPUTIME_ID);
    volatile double sink = 0.0;
    while (seconds_of(CLOCK_THREAD_CPUTIME_ID) - start < seconds) {
        sink = sink + 1.0;
    }
}

static void* burn_thread(void* ctx) {
    burn(*(const double*)ctx);
    return nullptr;
}

// A reading of ours between two of the system clock's.
struct Bracket {
    double before;
    double ours;
    double after;
};

static Bracket read_between(double (*ours)(), clockid_t clock) {
    Bracket b;
    b.before = seconds_of(clock);
    b.ours = ours();
    b.after = seconds_of(clock);
    return b;
}

// Our clock moved from start to end as the system's clock did, within the
// brackets and the tolerance.
static void expect_moved_alike(const Bracket& start, const Bracket& end) {
    double ours = end.ours - start.ours;
    EXPECT_GE(ours, end.before - start.after - TOLERANCE);
    EXPECT_LE(ours, end.after - start.before + TOLERANCE);
}

// 0.05 s on this thread, 0.1 s asleep, 0.05 s on another thread.
static void work_sleep_and_work_elsewhere() {
    burn(0.05);
    struct timespec nap = {0, 100000000};
    nanosleep(&nap, nullptr);
    double seconds = 0.05;
    pthread_t other;
    ASSERT_EQ(pthread_create(&other, nullptr, burn_thread, &seconds), 0);
    pthread_join(other, nullptr);
}

TEST(Clock, TimerNowIsTheProcessorTimeOfTheWholeProcess) {
    Bracket start = read_between(timer_now, CLOCK_PROCESS_CPUTIME_ID);
    work_sleep_and_work_elsewhere();
    Bracket end = read_between(timer_now, CLOCK_PROCESS_CPUTIME_ID);
    expect_moved_alike(start, end);
    // Both threads' work and not the sleep, by the system's clock.
    EXPECT_GE(end.before - start.after, 0.1);
    EXPECT_LT(end.before - start.after, 0.1 + 0.05);
}

struct OnThread {
    Bracket start, end;
};

static void* measure_on_thread_clock(void* ctx) {
    OnThread* t = (OnThread*)ctx;
    timer_use_thread_clock();
    t->start = read_between(timer_now, CLOCK_THREAD_CPUTIME_ID);
    work_sleep_and_work_elsewhere();
    t->end = read_between(timer_now, CLOCK_THREAD_CPUTIME_ID);
    return nullptr;
}

TEST(Clock, ThreadClockCountsOnlyItsOwnThreadAndOnlyWhereAskedFor) {
    Bracket start = read_between(timer_now, CLOCK_PROCESS_CPUTIME_ID);
    OnThread t;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, measure_on_thread_clock, &t), 0);
    pthread_join(thread, nullptr);
    // Its own 0.05 s, not the other thread's.
    expect_moved_alike(t.start, t.end);
    EXPECT_GE(t.end.before - t.start.after, 0.05);
    EXPECT_LT(t.end.before - t.start.after, 0.05 + 0.05);
    // This thread never asked for its own clock: it still reads the process's.
    Bracket end = read_between(timer_now, CLOCK_PROCESS_CPUTIME_ID);
    expect_moved_alike(start, end);
}

TEST(Clock, WallClockCountsTheSleepToo) {
    Bracket start = read_between(timer_wall_now, CLOCK_MONOTONIC);
    work_sleep_and_work_elsewhere();
    Bracket end = read_between(timer_wall_now, CLOCK_MONOTONIC);
    expect_moved_alike(start, end);
    EXPECT_GE(end.before - start.after, 0.05 + 0.1 + 0.05);
}
