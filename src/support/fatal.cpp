// Every fatal condition of the benchmark ends here: standard error's current
// line is made clean by whoever drew on it (a function registered from
// above, since this module depends on nothing), standard output is flushed,
// at most one line goes to standard error, and the status is 1. Threads
// may fail at once: the first to get here ends the process, with its line
// written whole by one write; every other one waits for that end.
#include "support/fatal.h"

#include <atomic>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

// A word, not a byte: RISC-V exchanges words in one instruction, bytes only
// through libatomic.
static std::atomic<int> fatal_ending{0};

// Returns to the first caller only; any later one (another thread failing at
// the same time) waits here until the first has ended the process.
static void fatal_begin() {
    if (fatal_ending.exchange(1) != 0) {
        for (;;) {
            pause();
        }
    }
}

static void (*fatal_before_message)(void) = nullptr;
static const char* fatal_program = "veltrix2";

void fatal_set_program(const char* name) {
    fatal_program = name;
}

void fatal_set_line_eraser(void (*before_message)(void)) {
    fatal_before_message = before_message;
}

void fatal_clear_line() {
    if (fatal_before_message != nullptr) {
        fatal_before_message();
    }
}

void fatal_silent() {
    fatal_begin();
    fatal_clear_line();
    fflush(stdout);
    exit(1);
}

// A printf-style message, like every other line the benchmark prints.
void fatal_error(const char* format, ...) { // NOLINT(cert-dcl50-cpp)
    fatal_begin();
    fatal_clear_line();
    fflush(stdout);
    char line[1024];
    int length = snprintf(line, sizeof line, "%s: ", fatal_program);
    va_list args;
    va_start(args, format);
    int more = vsnprintf(line + length, sizeof line - (size_t)length - 1, format, args);
    va_end(args);
    length = more < 0 ? length : length + more;
    if (length > (int)sizeof line - 2) {
        length = (int)sizeof line - 2;
    }
    line[length++] = '\n';
    fflush(stderr);
    for (int at = 0; at < length;) {
        ssize_t wrote = write(STDERR_FILENO, line + at, (size_t)(length - at));
        if (wrote <= 0) {
            break;
        }
        at += (int)wrote;
    }
    exit(1);
}

void fatal_no_memory(const char* what) {
    fatal_error("out of memory allocating %s", what);
}
