// A growing array of malloc'd lines: the count only grows until the
// release, the room doubles when it is full, and a line is kept exactly as
// it was written.
#include "harness/warn.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void warn_start(Warnings* w) {
    memset(w, 0, sizeof *w);
    w->lines = w->first;
    w->room = WARN_FIRST;
}

void warn(Warnings* w, const char* format, ...) { // NOLINT(cert-dcl50-cpp)
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "veltrix2: warning: %s\n", text);
    if (w->count == w->room) {
        int room = w->room * 2;
        char** grown = (char**)malloc(sizeof(char*) * (size_t)room);
        if (grown == nullptr) {
            w->lost = true;
            return;
        }
        if (w->count > 0) {
            memcpy(grown, w->lines, sizeof(char*) * (size_t)w->count);
        }
        if (w->lines != w->first) {
            free(w->lines);
        }
        w->lines = grown;
        w->room = room;
    }
    size_t size = strlen(text) + 20;
    char* kept = (char*)malloc(size);
    if (kept == nullptr) {
        w->lost = true;
        return;
    }
    snprintf(kept, size, "veltrix2: warning: %s", text);
    w->lines[w->count++] = kept;
}

void warn_release(Warnings* w) {
    for (int i = 0; i < w->count; i++) {
        free(w->lines[i]);
    }
    if (w->lines != w->first) {
        free(w->lines);
    }
    w->lines = w->first;
    w->count = 0;
    w->room = WARN_FIRST;
}
