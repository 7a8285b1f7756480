// The timer reads the processor clock at start, at stop and at each read of
// a running timer, and never otherwise, so that a stopped timer returns the
// same value each time it is read: clock(), the processor time of the
// process, or, on a thread that measures beside others, that thread's own
// processor clock (CLOCK_THREAD_CPUTIME_ID). timer_wall_now reads the
// monotonic wall clock.
#include "timing/timer.h"

#include "support/fatal.h"

#include <stdlib.h>
#include <time.h>

// Set on a thread that measures beside others.
static thread_local bool timer_thread_clock = false;

void timer_use_thread_clock() {
    timer_thread_clock = true;
}

double timer_now() {
    if (timer_thread_clock) {
        struct timespec t;
        if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) {
            fatal_error("the thread's processor clock is not available");
        }
        return (double)t.tv_sec + (double)t.tv_nsec * 1.0e-9;
    }
    clock_t now = clock();
    if (now == (clock_t)-1) {
        fatal_error("the process clock is not available");
    }
    return (double)now / (double)CLOCKS_PER_SEC;
}

double timer_wall_now() {
    struct timespec t;
    if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) {
        fatal_error("the monotonic clock is not available");
    }
    return (double)t.tv_sec + (double)t.tv_nsec * 1.0e-9;
}

Timer* timer_new() {
    Timer* t = (Timer*)malloc(sizeof(Timer));
    if (t != nullptr) {
        timer_reset(t);
    }
    return t;
}

void timer_delete(Timer* t) {
    free(t);
}

void timer_reset(Timer* t) {
    t->is_running = 0;
    t->mark = 0.0;
    t->accumulated = 0.0;
}

void timer_start(Timer* t) {
    if (t->is_running == 0) {
        t->is_running = 1;
        t->accumulated = 0.0;
        t->mark = timer_now();
    }
}

void timer_resume(Timer* t) {
    if (t->is_running == 0) {
        t->mark = timer_now();
        t->is_running = 1;
    }
}

void timer_stop(Timer* t) {
    if (t->is_running != 0) {
        t->accumulated = (timer_now() - t->mark) + t->accumulated;
        t->is_running = 0;
    }
}

double timer_read(Timer* t) {
    if (t->is_running != 0) {
        double now = timer_now();
        t->accumulated = t->accumulated + (now - t->mark);
        t->mark = now;
    }
    return t->accumulated;
}
