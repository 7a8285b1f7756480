// What the program does with its output streams, through the real
// executable: a report that cannot be written is never a success, the help
// and version texts, and the progress line on a terminal.
#include "run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <regex>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static const char USAGE[] = "Usage: [-large] [minimum_time]\n";

// How the child's standard output (or, for STDERR_FULL, its standard error)
// is set up.
enum Sink {
    OUT_FULL,        // /dev/full: every write fails with ENOSPC
    OUT_CLOSED,      // no file descriptor 1 at all
    OUT_READ_ONLY,   // /dev/null opened for reading only
    OUT_GONE_READER, // a pipe whose reader has left, SIGPIPE ignored
    ERR_FULL,        // standard error on /dev/full, standard output a pipe
};

struct SinkRun {
    int status;
    std::string err; // standard error, when it is a pipe
};

static SinkRun run_with_sink(Sink sink, const std::vector<std::string>& args) {
    std::vector<char*> argv = program_argv(VELTRIX2_EXE, args);
    int err_pipe[2];
    int gone[2];
    if (pipe(err_pipe) != 0 || pipe(gone) != 0) {
        abort();
    }
    close(gone[0]); // the reader leaves before anything is written
    pid_t pid = fork();
    if (pid == 0) {
        int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        int full = open("/dev/full", O_WRONLY);
        switch (sink) {
        case OUT_FULL:
            dup2(full, 1);
            break;
        case OUT_CLOSED:
            close(1);
            break;
        case OUT_READ_ONLY:
            dup2(null_in, 1);
            break;
        case OUT_GONE_READER:
            signal(SIGPIPE, SIG_IGN);
            dup2(gone[1], 1);
            break;
        case ERR_FULL:
            dup2(gone[1], 1);
            signal(SIGPIPE, SIG_IGN);
            dup2(full, 2);
            break;
        }
        if (sink != ERR_FULL) {
            dup2(err_pipe[1], 2);
        }
        close(err_pipe[0]);
        close(err_pipe[1]);
        close(gone[1]);
        close(full);
        close(null_in);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(err_pipe[1]);
    close(gone[1]);
    SinkRun run = {0, ""};
    char buffer[4096];
    ssize_t got;
    while ((got = read(err_pipe[0], buffer, sizeof buffer)) > 0) {
        run.err.append(buffer, (size_t)got);
    }
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TEST(Streams, AReportThatCannotBeWrittenEndsWithStatusOne) {
    struct Case {
        Sink sink;
        std::vector<std::string> args;
        const char* reason; // in the message; null when stderr cannot take one
    };
    const Case cases[] = {
        {OUT_FULL, {"0"}, "No space left on device"},
        {OUT_CLOSED, {"0"}, "Bad file descriptor"},
        {OUT_READ_ONLY, {"0"}, "Bad file descriptor"},
        {OUT_GONE_READER, {"0"}, "Broken pipe"},
        {OUT_FULL, {"-large", "0"}, "No space left on device"},
        {OUT_FULL, {"--help"}, "No space left on device"},
        {OUT_FULL, {"--version"}, "No space left on device"},
        {ERR_FULL, {"-h"}, nullptr},
        {ERR_FULL, {"-help", "3"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sink) + " " + c.args[0]);
        SinkRun run = run_with_sink(c.sink, c.args);
        EXPECT_EQ(run.status, 1);
        if (c.reason != nullptr) {
            EXPECT_EQ(without_warnings(run.err),
                      std::string("veltrix2: cannot write the report: ") + c.reason + "\n");
            // Nothing was measured once the header could not be written.
            EXPECT_EQ(run.err.find("final attempt"), std::string::npos);
        }
    }
}

TEST(Streams, HelpAndVersionGoToStandardOutput) {
    ProgramRun help = run_veltrix2({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    ASSERT_EQ(help.out.rfind(USAGE, 0), 0u) << help.out;
    for (const char* word :
         {"-large", "minimum_time", "--version", "Exit status", "man veltrix2"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    // Only the first argument is an option: later ones change nothing.
    EXPECT_EQ(run_veltrix2({"--help", "-large", "nan"}).out, help.out);

    ProgramRun version = run_veltrix2({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    std::vector<std::string> lines = split_lines(version.out);
    ASSERT_EQ(lines.size(), 7u) << version.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("veltrix2 [0-9]+\\.[0-9]+"))) << lines[0];
    const char* const fields[] = {
        "compiler: ", "flags: ", "build type: ", "tuning: ", "revision: ", "kernels: "};
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(lines[i + 1].rfind(fields[i], 0), 0u) << lines[i + 1];
        EXPECT_GT(lines[i + 1].size(), std::string(fields[i]).size()) << lines[i + 1];
    }
    EXPECT_NE(lines[2].find("-ffp-contract=off"), std::string::npos);
    EXPECT_TRUE(
        std::regex_match(lines[4], std::regex("tuning: (native|portable|portable, dispatched)")))
        << lines[4];
    // The path follows from the tuning: a dispatched build names the clone
    // the loader chose, the others their single path.
    const char* path = "kernels: (x86-64|x86-64-v3|x86-64-v4|avx2|avx512f)";
    if (lines[4] == "tuning: native") {
        path = "kernels: native";
    } else if (lines[4] == "tuning: portable") {
        path = "kernels: plain";
    }
    EXPECT_TRUE(std::regex_match(lines[6], std::regex(path))) << lines[4] << ", " << lines[6];
}

// Runs the program with standard error on a pseudo-terminal and standard
// output on a pipe; returns what each received.
static ProgramRun run_on_terminal(const std::vector<std::string>& args, const char* term) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        abort();
    }
    int out_pipe[2];
    if (pipe(out_pipe) != 0) {
        abort();
    }
    std::vector<char*> argv = program_argv(VELTRIX2_EXE, args);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TERM", term, 1);
        dup2(out_pipe[1], 1);
        dup2(slave, 2);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(master);
        close(slave);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(slave);
    ProgramRun run = {0, "", ""};
    // A pseudo-terminal's master reads EIO once the child has closed it.
    run.status = program_collect(pid, out_pipe[0], master, &run);
    return run;
}

// What a terminal shows after the text: carriage returns go back to the
// start of the line, ESC [ K erases to its end, newlines end lines.
static std::string screen(const std::string& text) {
    std::vector<std::string> lines = {""};
    size_t column = 0;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\033' && text.compare(i, 3, "\033[K") == 0) {
            lines.back().resize(column);
            i += 2;
        } else {
            std::string& line = lines.back();
            if (column < line.size()) {
                line[column] = c;
            } else {
                line.push_back(c);
            }
            column++;
        }
    }
    std::string shown;
    for (const std::string& line : lines) {
        shown += line + "\n";
    }
    return shown.substr(0, shown.size() - 1);
}

TEST(Streams, ProgressOnATerminalIsErasedLeavingTheReport) {
    ProgramRun plain = run_veltrix2({"0.1"});
    ProgramRun run = run_on_terminal({"0.1"}, "xterm");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(split_lines(run.out).size(), split_lines(plain.out).size());
    // Each kernel was shown in turn, k of 5, with its cycles and time.
    const char* const shown[] = {
        "[1/5] FFT: ", "[2/5] SOR: ", "[3/5] MonteCarlo: ", "[4/5] Sparse matmult: ", "[5/5] LU: "};
    for (const char* s : shown) {
        EXPECT_NE(run.err.find(s), std::string::npos) << s << run.err;
    }
    EXPECT_TRUE(
        std::regex_search(run.err, std::regex("\\] LU: [0-9]+ cycles, [0-9]+\\.[0-9] s so far")))
        << run.err;
    // What is left on the screen is what a run without a terminal prints.
    std::string expected = build_warning();
    for (size_t i = 0; i < expected.size(); i++) {
        if (expected[i] == '\n') {
            expected.replace(i, 1, "\r\n");
            i++;
        }
    }
    EXPECT_EQ(screen(without_shared_processor(run.err)), screen(expected));
    EXPECT_EQ(without_shared_processor(plain.err), build_warning());
}

TEST(Streams, NoProgressOnADumbTerminal) {
    ProgramRun run = run_on_terminal({"0"}, "dumb");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.find("[1/5]"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\033'), std::string::npos) << run.err;
}
