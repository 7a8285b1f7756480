// The pseudo-terminal's master side is read together with standard output's
// pipe (program_collect), so neither can fill and block; it reads EIO once
// the child has closed the terminal.
#include "terminal.h"

#include "measure/kernel.h"

#include "run_program.h"

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

static void set_term(void* ctx) {
    setenv("TERM", (const char*)ctx, 1);
}

TerminalRun run_on_terminal(const char* path, const std::vector<std::string>& args, bool both,
                            const char* term) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        abort();
    }
    int out_pipe[2];
    if (pipe(out_pipe) != 0) {
        abort();
    }
    std::vector<char*> argv = program_argv(path, args);
    int null_in = open("/dev/null", O_RDONLY);
    // With both, nothing in the child keeps the pipe's write end, so the pipe ends at once and out
    // stays empty.
    SpawnStreams streams = {null_in, both ? slave : out_pipe[1], slave};
    pid_t pid = spawn(argv.data(), &streams, set_term, (void*)term);
    close(null_in);
    close(out_pipe[1]);
    // The parent's slave must be closed too: while it is open, the master would not report the end
    // after the child exits.
    close(slave);
    ProgramRun run = {0, "", ""};
    // The master takes the place of the error pipe, so run.err holds the terminal's bytes.
    run.status = program_collect(pid, out_pipe[0], master, &run);
    return TerminalRun{run.status, run.out, run.err};
}

// "abc\rX" shows "Xbc": a carriage return only moves column, and later characters overwrite what
// is there.
std::vector<std::string> terminal_screen(const std::string& text) {
    std::vector<std::string> lines = {""};
    size_t column = 0;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        std::string& line = lines.back();
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\033' && text.compare(i, 3, "\033[K") == 0) {
            line.resize(column < line.size() ? column : line.size());
            // Two here and one from the loop pass the three bytes of the sequence.
            i += 2;
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line.resize(column, ' ');
                line.push_back(c);
            }
            column++;
        }
    }
    // A final newline opens a line that nothing was written to, which is not counted; empty text
    // thus gives no lines.
    if (lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

std::string progress_label(int k) {
    return "[" + std::to_string(k + 1) + "/" + std::to_string(KERNEL_COUNT) + "] " +
           KERNELS[k]->name + ": ";
}
