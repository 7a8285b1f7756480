#pragma once

// The ways the benchmark gives up. Each flushes standard output first, so
// that nothing already printed is lost, and ends the process with status 1;
// no report follows.

// One line on standard error: "veltrix2: out of memory allocating <what>".
[[noreturn]] void fatal_no_memory(const char* what);

// One line on standard error: "veltrix2: " and the printf-style message.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fatal_error(const char* format, ...);

// Nothing more is printed: for the failures whose only report is the status
// (and whatever the caller printed on standard output itself).
[[noreturn]] void fatal_silent();
