#pragma once

// The program's warnings: each is written to standard error at once, as
// "veltrix2: warning: MESSAGE", and kept, so that the record of the run can
// list every warning the run gave.

// The most warnings kept; later ones are written and not kept.
constexpr int WARN_KEPT_MAX = 64;

struct Warnings {
    char* lines[WARN_KEPT_MAX]; // each malloc'd, as written, without its newline
    int count;
};

// An empty set of warnings.
void warn_start(Warnings* w);

// Writes "veltrix2: warning: " and the printf-style message (one line, no
// newline in format) to standard error, and keeps the line in w. A line
// that cannot be kept for want of memory is still written.
__attribute__((format(printf, 2, 3))) void warn(Warnings* w, const char* format, ...);

// Releases the kept lines; w is empty afterwards.
void warn_release(Warnings* w);
