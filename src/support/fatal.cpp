// Every fatal condition of the benchmark ends here: standard output is
// flushed, at most one line goes to standard error, and the status is 1.
#include "support/fatal.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

void fatal_silent() {
    fflush(stdout);
    exit(1);
}

// A printf-style message, like every other line the benchmark prints.
void fatal_error(const char* format, ...) { // NOLINT(cert-dcl50-cpp)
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
