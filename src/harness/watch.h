#pragma once

#include "timing/loop.h"

// Watching a run's measurements from outside their timed regions: a progress
// line on a terminal, and what the final attempts say about the rates'
// precision.

// A final attempt shorter than this many seconds gives a rate that is not
// precise: at 0.1 s a microsecond clock and the cost of the timer calls are
// far below a percent, and scheduling noise is no longer the whole story.
constexpr double WATCH_PRECISE_SECONDS = 0.1;

constexpr int WATCH_KERNELS = 5;

struct Watch {
    double min_time;                  // the run's minimum time
    int progress;                     // 1: draw the progress line on stderr
    int drawn;                        // 1: a progress line is on the screen
    int kernel;                       // the kernel being measured, 0 .. 4
    double so_far;                    // seconds of its attempts so far
    LoopResult finals[WATCH_KERNELS]; // each kernel's final attempt
};

// 1 when standard error is a terminal that can redraw a line (TERM is not
// "dumb"), else 0.
int watch_terminal();

// Starts watching every measurement loop: w->progress as given. w must stay
// alive until watch_stop.
void watch_start(Watch* w, double min_time, int progress);

// Says that kernel k (0 .. 4, in the run order) is measured next.
void watch_kernel(Watch* w, int k);

// Shows a step that is not a measurement, such as the check of the answers.
void watch_step(Watch* w, const char* text);

// Erases the progress line, if one is drawn, so standard output can follow.
void watch_erase(Watch* w);

// Stops watching: erases the line and detaches from the loop.
void watch_stop(Watch* w);

// Writes to standard error one line naming the kernels whose final attempt
// was shorter than WATCH_PRECISE_SECONDS, and one line for each kernel whose
// attempts stopped at the cycle cap short of the minimum time. Nothing when
// every rate is precise.
void watch_warn_precision(const Watch* w);

// The report's names of the five kernels, in the run order.
extern const char* const WATCH_KERNEL_NAMES[WATCH_KERNELS];
