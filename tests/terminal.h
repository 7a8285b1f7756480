#pragma once

#include <string>
#include <vector>

// A program run on a pseudo-terminal, and what the terminal then shows.

struct TerminalRun {
    int status;           // exit status, or 128 + signal number
    std::string out;      // standard output, when it is a pipe
    std::string terminal; // every byte written to the terminal
};

// Runs the program at path with standard error on a new pseudo-terminal
// (TERM as given) and standard output on the same terminal (both) or on a
// pipe; standard input is /dev/null.
TerminalRun run_on_terminal(const char* path, const std::vector<std::string>& args, bool both,
                            const char* term);

// The lines a terminal shows after text: a carriage return goes back to the
// start of the line, ESC [ K erases to its end, a newline starts the next.
std::vector<std::string> terminal_screen(const std::string& text);

// The start of the progress line while KERNELS[k] is measured:
// "[k+1/KERNEL_COUNT] NAME: ".
std::string progress_label(int k);
