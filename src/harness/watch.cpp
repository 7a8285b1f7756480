// The progress line is one line of standard error, redrawn in place with a
// carriage return and erase-to-end-of-line, and erased before anything goes
// to standard output, so a terminal ends with exactly the report. It is
// redrawn between attempts, from the loop's watcher, never inside a timed
// region.
//
// Erasing reaches only the row the cursor is on, so the line never wraps: it
// is cut to the terminal's width, read again at every redraw (a window
// resized mid-run is honoured at the next one), less three columns, two for
// the terminal's own echo of a typed ^C or ^\ and one so that the cursor
// never waits at the right edge to wrap.
//
// One flag, safe to read from a signal handler, says whether a line is
// drawn: it is raised before the line is written and lowered after it is
// erased, so a handler that finds it raised erases at most an empty line too
// many. Each redraw is one write call, so a signal lands before or after it.
// The ends of the process (fatal ends through the hook of support/fatal, the
// caught signals here) erase the line first, so the next message, or the
// shell's prompt, starts on a clean line.
#include "harness/watch.h"

#include "measure/kernel.h"
#include "support/fatal.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static const char WATCH_ERASE[] = "\r\033[K";

// The width assumed when the terminal does not tell its own.
constexpr int WATCH_COLUMNS_UNKNOWN = 80;

// Columns kept free at the end of the line: the echo of ^C, and the edge.
constexpr int WATCH_COLUMNS_SPARE = 3;

// The signals that end the process while a line may be on the screen.
static const int WATCH_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

static volatile sig_atomic_t watch_line_drawn = 0;

bool watch_terminal() {
    const char* term = getenv("TERM");
    if (term != nullptr && strcmp(term, "dumb") == 0) {
        return false;
    }
    return isatty(STDERR_FILENO) != 0;
}

// Writes all of text to standard error; gives up quietly when the terminal
// refuses, as a progress line is not worth ending the run for.
static void watch_write(const char* text, size_t length) {
    while (length > 0) {
        ssize_t wrote = write(STDERR_FILENO, text, length);
        if (wrote <= 0) {
            return;
        }
        text += wrote;
        length -= (size_t)wrote;
    }
}

static int watch_columns() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return WATCH_COLUMNS_UNKNOWN;
}

// Replaces the line on the screen with text, cut to fit the terminal.
static void watch_show(const char* text) {
    int room = watch_columns() - WATCH_COLUMNS_SPARE;
    int length = (int)strlen(text);
    if (length > room) {
        length = room > 0 ? room : 0;
    }
    char line[544];
    int full = snprintf(line, sizeof line, "%s%.*s", WATCH_ERASE, length, text);
    size_t written = full < (int)sizeof line ? (size_t)full : sizeof line - 1;
    watch_line_drawn = 1;
    watch_write(line, written);
}

// The seconds a kernel's measurement takes from its start: doubling from
// one cycle, its attempts sum to less than twice the final one's (at least
// the minimum time); from known cycles, about one attempt.
static double watch_kernel_seconds(const Watch* w) {
    return w->calibrating ? 2.0 * w->min_time : w->min_time;
}

// The estimate of the seconds left: the current kernel's, the later
// selected kernels' and those of the samples after this one.
static double watch_left(const Watch* w) {
    double left = w->kernel_left;
    for (int k = w->kernel + 1; k < KERNEL_COUNT; k++) {
        if ((w->selected & (1u << k)) != 0) {
            left += watch_kernel_seconds(w);
        }
    }
    return left + (w->left_after > 0.0 ? w->left_after : 0.0);
}

static void watch_draw(Watch* w, int repetitions) {
    if (!w->progress) {
        return;
    }
    char where[64] = "";
    int at = 0;
    if (w->sample > 0 && w->samples > 0) {
        at = snprintf(where, sizeof where, "sample %d/%d: ", w->sample, w->samples);
    } else if (w->sample > 0) {
        at = snprintf(where, sizeof where, "sample %d: ", w->sample);
    }
    if (w->cpu >= 0) {
        snprintf(where + at, sizeof where - (size_t)at, "processor %d: ", w->cpu);
    }
    int place = 0;
    int count = 0;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        if ((w->selected & (1u << k)) != 0) {
            count++;
            place += k <= w->kernel ? 1 : 0;
        }
    }
    char left[352] = "";
    if (w->sample <= 1 || w->left_after >= 0.0) {
        snprintf(left, sizeof left, ", about %.0f s left", watch_left(w));
    }
    char text[512];
    snprintf(text, sizeof text, "%s[%d/%d] %s: %d %s, %.1f s so far%s", where, place, count,
             KERNELS[w->kernel]->name, repetitions,
             repetitions == 1 ? "repetition" : "repetitions", w->so_far, left);
    watch_show(text);
}

// Erases the line if one is drawn; the hook of every fatal end.
static void watch_clear() {
    if (watch_line_drawn != 0) {
        watch_write(WATCH_ERASE, sizeof WATCH_ERASE - 1);
        watch_line_drawn = 0;
    }
}

// Erases the line with the one call that is safe here, then lets the
// signal's own action end the process: the default is restored, and the
// signal raised again stays blocked until this handler returns.
static void watch_on_signal(int signal_number) {
    if (watch_line_drawn != 0) {
        ssize_t ignored = write(STDERR_FILENO, WATCH_ERASE, sizeof WATCH_ERASE - 1);
        (void)ignored;
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Catches the ending signals whose action is still the default; one that is
// ignored (a run started with nohup, say) stays ignored.
static void watch_catch_signals() {
    struct sigaction catcher;
    memset(&catcher, 0, sizeof catcher);
    catcher.sa_handler = watch_on_signal;
    sigemptyset(&catcher.sa_mask);
    for (int s : WATCH_SIGNALS) {
        sigaddset(&catcher.sa_mask, s);
    }
    for (int s : WATCH_SIGNALS) {
        struct sigaction old;
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
            sigaction(s, &catcher, nullptr);
        }
    }
}

static void watch_attempt(void* ctx, const LoopResult* attempt, bool final) {
    Watch* w = (Watch*)ctx;
    w->so_far += attempt->seconds;
    // The attempts still to double: each twice the last, until one lasts
    // the minimum time.
    double next = attempt->seconds;
    w->kernel_left = 0.0;
    if (next <= 0.0) {
        w->kernel_left = w->min_time;
    }
    for (int i = 0; next > 0.0 && next < w->min_time && i < 31; i++) {
        next *= 2.0;
        w->kernel_left += next;
    }
    if (final) {
        watch_erase(w);
    } else {
        watch_draw(w, attempt->cycles * 2);
    }
}

void watch_start(Watch* w, bool progress) {
    w->progress = progress;
    w->kernel = 0;
    w->selected = KERNEL_ALL;
    w->cpu = -1;
    w->so_far = 0.0;
    w->loop = LoopWatch{watch_attempt, w};
    w->sample = 0;
    w->samples = 0;
    w->left_after = -1.0;
    w->min_time = 0.0;
    w->calibrating = true;
    w->kernel_left = 0.0;
    if (progress) {
        fatal_set_line_eraser(watch_clear);
        watch_catch_signals();
    }
}

void watch_kernel(Watch* w, int k) {
    w->kernel = k;
    w->so_far = 0.0;
    w->kernel_left = watch_kernel_seconds(w);
    watch_draw(w, 1);
}

void watch_step(Watch* w, const char* text) {
    if (w->progress) {
        watch_show(text);
    }
}

void watch_erase(Watch* w) {
    (void)w;
    watch_clear();
}
