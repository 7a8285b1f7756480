// The progress line is one line of standard error, redrawn in place with a
// carriage return and erase-to-end-of-line, and erased before anything goes
// to standard output, so a terminal ends with exactly the report. It is
// redrawn between attempts, from the loop's observer, never inside a timed
// region.
#include "harness/watch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

const char* const WATCH_KERNEL_NAMES[WATCH_KERNELS] = {"FFT", "SOR", "MonteCarlo", "Sparse matmult",
                                                       "LU"};

static const char WATCH_ERASE[] = "\r\033[K";

int watch_terminal() {
    const char* term = getenv("TERM");
    if (term != nullptr && strcmp(term, "dumb") == 0) {
        return 0;
    }
    return isatty(STDERR_FILENO) ? 1 : 0;
}

static void watch_draw(Watch* w, int cycles) {
    if (w->progress == 0) {
        return;
    }
    fprintf(stderr, "%s[%d/%d] %s: %d cycles, %.1f s so far", WATCH_ERASE, w->kernel + 1,
            WATCH_KERNELS, WATCH_KERNEL_NAMES[w->kernel], cycles, w->so_far);
    fflush(stderr);
    w->drawn = 1;
}

static void watch_attempt(void* ctx, int cycles, double seconds, int final) {
    Watch* w = (Watch*)ctx;
    w->so_far += seconds;
    if (final != 0) {
        w->finals[w->kernel] = LoopResult{cycles, seconds};
        watch_erase(w);
    } else {
        watch_draw(w, cycles * 2);
    }
}

void watch_start(Watch* w, double min_time, int progress) {
    w->min_time = min_time;
    w->progress = progress;
    w->drawn = 0;
    w->kernel = 0;
    w->so_far = 0.0;
    for (LoopResult& f : w->finals) {
        f = LoopResult{0, 0.0};
    }
    loop_observe(watch_attempt, w);
}

void watch_kernel(Watch* w, int k) {
    w->kernel = k;
    w->so_far = 0.0;
    watch_draw(w, 1);
}

void watch_step(Watch* w, const char* text) {
    if (w->progress == 0) {
        return;
    }
    fprintf(stderr, "%s%s", WATCH_ERASE, text);
    fflush(stderr);
    w->drawn = 1;
}

void watch_erase(Watch* w) {
    if (w->drawn != 0) {
        fputs(WATCH_ERASE, stderr);
        fflush(stderr);
        w->drawn = 0;
    }
}

void watch_stop(Watch* w) {
    watch_erase(w);
    loop_observe(nullptr, nullptr);
}

void watch_warn_precision(const Watch* w) {
    char names[128] = "";
    int imprecise = 0;
    for (int k = 0; k < WATCH_KERNELS; k++) {
        if (w->finals[k].seconds < WATCH_PRECISE_SECONDS) {
            if (imprecise++ > 0) {
                strcat(names, ", ");
            }
            strcat(names, WATCH_KERNEL_NAMES[k]);
        }
    }
    if (imprecise > 0) {
        fprintf(stderr,
                "veltrix2: warning: %s: final attempt under %.1f s, rate not precise; use a "
                "minimum time of at least %.1f\n",
                names, WATCH_PRECISE_SECONDS, WATCH_PRECISE_SECONDS);
    }
    for (int k = 0; k < WATCH_KERNELS; k++) {
        const LoopResult& f = w->finals[k];
        if (f.cycles >= LOOP_CYCLES_MAX && f.seconds < w->min_time) {
            fprintf(stderr,
                    "veltrix2: warning: %s: stopped at the cap of %d cycles after %.2f s, short "
                    "of the minimum time of %.2f s\n",
                    WATCH_KERNEL_NAMES[k], LOOP_CYCLES_MAX, f.seconds, w->min_time);
        }
    }
}
