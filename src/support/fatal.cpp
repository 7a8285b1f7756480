// Every fatal condition of the benchmark ends here: standard error's current
// line is made clean by whoever drew on it (a function registered from
// above, since this module depends on nothing), standard output is flushed,
// at most one line goes to standard error, and the status is 1.
#include "support/fatal.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static void (*fatal_before_message)(void) = nullptr;

void fatal_set_line_eraser(void (*before_message)(void)) {
    fatal_before_message = before_message;
}

void fatal_clear_line() {
    if (fatal_before_message != nullptr) {
        fatal_before_message();
    }
}

void fatal_silent() {
    fatal_clear_line();
    fflush(stdout);
    exit(1);
}

// A printf-style message, like every other line the benchmark prints.
void fatal_error(const char* format, ...) { // NOLINT(cert-dcl50-cpp)
    fatal_clear_line();
    fflush(stdout);
    fputs("veltrix2: ", stderr);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    exit(1);
}

void fatal_no_memory(const char* what) {
    fatal_error("out of memory allocating %s", what);
}
