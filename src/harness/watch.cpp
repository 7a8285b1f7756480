// The progress line is one line of standard error, redrawn in place with a
// carriage return and erase-to-end-of-line, and erased before anything goes
// to standard output, so a terminal ends with exactly the report. It is
// redrawn between attempts, from the loop's watcher, never inside a timed
// region.
#include "harness/watch.h"

#include "measure/kernel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char WATCH_ERASE[] = "\r\033[K";

bool watch_terminal() {
    const char* term = getenv("TERM");
    if (term != nullptr && strcmp(term, "dumb") == 0) {
        return false;
    }
    return isatty(STDERR_FILENO) != 0;
}

static void watch_draw(Watch* w, int cycles) {
    if (!w->progress) {
        return;
    }
    fputs(WATCH_ERASE, stderr);
    if (w->cpu >= 0) {
        fprintf(stderr, "processor %d: ", w->cpu);
    }
    fprintf(stderr, "[%d/%d] %s: %d cycles, %.1f s so far", w->kernel + 1, KERNEL_COUNT,
            KERNELS[w->kernel]->name, cycles, w->so_far);
    fflush(stderr);
    w->drawn = true;
}

static void watch_attempt(void* ctx, const LoopResult* attempt, bool final) {
    Watch* w = (Watch*)ctx;
    w->so_far += attempt->seconds;
    if (final) {
        watch_erase(w);
    } else {
        watch_draw(w, attempt->cycles * 2);
    }
}

void watch_start(Watch* w, bool progress) {
    w->progress = progress;
    w->drawn = false;
    w->kernel = 0;
    w->cpu = -1;
    w->so_far = 0.0;
    w->loop = LoopWatch{watch_attempt, w};
}

void watch_kernel(Watch* w, int k) {
    w->kernel = k;
    w->so_far = 0.0;
    watch_draw(w, 1);
}

void watch_step(Watch* w, const char* text) {
    if (!w->progress) {
        return;
    }
    fprintf(stderr, "%s%s", WATCH_ERASE, text);
    fflush(stderr);
    w->drawn = true;
}

void watch_erase(Watch* w) {
    if (w->drawn) {
        fputs(WATCH_ERASE, stderr);
        fflush(stderr);
        w->drawn = false;
    }
}
