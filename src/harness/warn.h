#pragma once

// The program's warnings: each is written to standard error at once, as
// "veltrix2: warning: MESSAGE", and kept, so that the record of the run can
// list every warning the run gave.

// The warnings kept without allocating room for them.
constexpr int WARN_FIRST = 16;

struct Warnings {
    char** lines; // count of them, each malloc'd, as written, without its
                  // newline: first until more are given, then malloc'd
    char* first[WARN_FIRST];
    int count;
    int room;  // the lines the array has room for
    bool lost; // a warning could not be kept: a list of them would not be whole
};

// An empty set of warnings, with room for those of any ordinary run, so
// that keeping one needs no memory but its own line. w must stay where it
// is while it holds warnings.
void warn_start(Warnings* w);

// Writes "veltrix2: warning: " and the printf-style message (one line, no
// newline in format) to standard error, and keeps the line in w. A line
// that cannot be kept for want of memory is still written, and w->lost set.
__attribute__((format(printf, 2, 3))) void warn(Warnings* w, const char* format, ...);

// Releases the kept lines; w is empty afterwards.
void warn_release(Warnings* w);
