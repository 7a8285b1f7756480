#pragma once

// The ways the benchmark gives up. Each makes standard error's current line
// clean first (see fatal_set_line_eraser), flushes standard output, so that nothing
// already printed is lost, and ends the process with status 1; no report
// follows.

// Registers the function that makes standard error's current line clean
// before a message (the harness erases its progress line with it); null
// registers none. It is called before every end below, the silent one too,
// so that the shell's prompt after it starts on a clean line, and by
// fatal_clear_line. It must be safe to call when there is nothing to erase.
void fatal_set_line_eraser(void (*before_message)(void));

// Calls the registered function, if any: for a message printed elsewhere on
// standard error while a line may be drawn in place there (the check's
// wrong answers, say), so that the message starts on a line of its own.
void fatal_clear_line();

// Names the program in every message below ("veltrix2" unless set; the
// sweep sets "veltrix2-sweep"). name must outlive the process.
void fatal_set_program(const char* name);

// One line on standard error: "veltrix2: out of memory allocating <what>".
[[noreturn]] void fatal_no_memory(const char* what);

// One line on standard error: "veltrix2: " and the printf-style message.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fatal_error(const char* format, ...);

// Nothing more is printed: for the failures whose only report is the status
// (and whatever the caller printed on standard output itself).
[[noreturn]] void fatal_silent();
