// A fixed array of malloc'd lines: the count only grows until the release,
// and a line is kept exactly as it was written.
#include "harness/warn.h"


#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void warn_start(Warnings* w) {
    memset(w, 0, sizeof *w);
}

void warn(Warnings* w, const char* format, ...) { // NOLINT(cert-dcl50-cpp)
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "veltrix2: warning: %s\n", text);
    if (w->count < WARN_KEPT_MAX) {
        size_t size = strlen(text) + 20;
        char* kept = (char*)malloc(size);
        if (kept != nullptr) {
            snprintf(kept, size, "veltrix2: warning: %s", text);
            w->lines[w->count++] = kept;
        }
    }
}

void warn_release(Warnings* w) {
    for (int i = 0; i < w->count; i++) {
        free(w->lines[i]);
    }
    w->count = 0;
}
