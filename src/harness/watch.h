#pragma once

#include "timing/loop.h"

// A progress line on a terminal while the kernels are measured, drawn from
// outside their timed regions.

struct Watch {
    bool progress;  // draw the progress line on standard error
    int kernel;     // the kernel being measured, in the run order
    unsigned selected; // the kernels the run measures (bit k for KERNELS[k]);
                       // the line counts among these
    int cpu;        // the processor it is measured on, or -1 when not pinned
    double so_far;  // seconds of its attempts so far
    LoopWatch loop; // what the measurement loop calls after each attempt
    // For the estimate of the time left: the sample being taken (1 for the
    // first; 0 when the run has one pass of samples in this process) and of
    // how many (0 while unknown), the seconds the samples after it will
    // take (< 0 unknown), the minimum time, and whether the kernels double
    // their cycles from one (the first sample) or start from cycles that
    // last the minimum time.
    int sample;
    int samples;
    double left_after;
    double min_time;
    bool calibrating;
    double kernel_left; // the current kernel's seconds still to come (estimate)
};

// True when standard error is a terminal that can redraw a line (TERM is not
// "dumb").
bool watch_terminal();

// Starts watching: w->progress as given, every kernel selected, one pass of
// samples calibrating from one cycle, no minimum time (the caller sets
// what it knows). w->loop is handed to every
// measurement; w must stay alive while they run. With progress, until the
// process ends: every fatal end erases the line before its message, and
// SIGHUP, SIGINT, SIGQUIT and SIGTERM (unless ignored) erase it and then end
// the process by the same signal, as if it had not been caught.
void watch_start(Watch* w, bool progress);

// Says that kernel k (an index into KERNELS) is measured next.
void watch_kernel(Watch* w, int k);

// Shows a step that is not a measurement, such as the check of the answers.
void watch_step(Watch* w, const char* text);

// Erases the progress line, if one is drawn, so other output can follow.
void watch_erase(Watch* w);
