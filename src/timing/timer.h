#pragma once

// An interval timer over the process clock, in seconds.
struct Timer {
    int is_running;
    double mark;
    double accumulated;
};

// Seconds of processor time used by the process: clock() / CLOCKS_PER_SEC.
// Only differences between two readings are meaningful. A process clock that
// is not available (clock() returns -1) ends the process with status 1 and
// "veltrix2: the process clock is not available" on standard error.
double timer_now();

// Makes timer_now on the calling thread read that thread's own processor
// time (CLOCK_THREAD_CPUTIME_ID) instead of the process's, for a thread
// that measures beside others.
void timer_use_thread_clock();

// Seconds of a monotonic wall clock (CLOCK_MONOTONIC); only differences are
// meaningful.
double timer_wall_now();

// Allocates a stopped timer with mark and accumulated at 0.0; null if the
// allocation fails. Release with timer_delete (null accepted).
Timer* timer_new();

// Releases t; null is accepted. POSIX <time.h> declares a namesake,
// timer_delete(timer_t), for its own interval timers: the two overload on
// the argument type, so both work, but timer_delete(nullptr) is ambiguous
// (pass a Timer*).
void timer_delete(Timer* t);

// is_running = 0, mark = 0.0, accumulated = 0.0.
void timer_reset(Timer* t);

// If stopped: accumulated = 0.0, mark = now, running. If running: nothing.
void timer_start(Timer* t);

// If stopped: mark = now, running, accumulated kept. If running: nothing.
void timer_resume(Timer* t);

// If running: accumulated = (now - mark) + accumulated, stopped. Else nothing.
void timer_stop(Timer* t);

// If running, reads the clock once, adds now - mark to accumulated and moves
// mark to now. Returns accumulated; a stopped timer does not read the clock.
double timer_read(Timer* t);
