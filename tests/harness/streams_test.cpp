// What the program does with its output streams, through the real
// executable: a report that cannot be written is never a success, the help
// and version texts, and the progress line on a terminal.
#include "preload.h"
#include "measure/kernel.h"
#include "run_program.h"
#include "terminal.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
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

static void ignore_sigpipe(void* ctx) {
    (void)ctx;
    signal(SIGPIPE, SIG_IGN);
}

static SinkRun run_with_sink(Sink sink, const std::vector<std::string>& args) {
    std::vector<char*> argv = program_argv(VELTRIX2_EXE, args);
    int err_pipe[2];
    int gone[2];
    if (pipe(err_pipe) != 0 || pipe(gone) != 0) {
        abort();
    }
    close(gone[0]); // the reader leaves before anything is written
    int null_in = open("/dev/null", O_RDONLY);
    int full = open("/dev/full", O_WRONLY);
    SpawnStreams streams = {null_in, SPAWN_CLOSED, err_pipe[1]};
    switch (sink) {
    case OUT_FULL:
        streams.out = full;
        break;
    case OUT_CLOSED:
        break;
    case OUT_READ_ONLY:
        streams.out = null_in;
        break;
    case OUT_GONE_READER:
        streams.out = gone[1];
        break;
    case ERR_FULL:
        streams.out = gone[1];
        streams.err = full;
        break;
    }
    bool gone_reader = sink == OUT_GONE_READER || sink == ERR_FULL;
    pid_t pid = spawn(argv.data(), &streams, gone_reader ? ignore_sigpipe : nullptr, nullptr);
    close(err_pipe[1]);
    close(gone[1]);
    close(full);
    close(null_in);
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

// A run with standard error on a pseudo-terminal and standard output on a
// pipe.
struct PtyRun {
    const char* exe;               // the program
    std::vector<std::string> args; // its arguments
    std::vector<std::string> env;  // "NAME=value" set in the child (TERM=xterm first)
    int columns;                   // the terminal's width; 0: none set
    int signal;                    // sent once `after` shows; 0: none
    const char* after;             // on the terminal before the signal
    bool typed;                    // the signal typed (^C, ^\), not sent by kill
};

struct PtyChild {
    const PtyRun* t;
    // Under a cross build's emulator, a preloaded library is the target's:
    // the emulator hands QEMU_SET_ENV to the target, keeping it from itself.
    bool emulated;
};

// In the child, its standard error already the terminal.
static void terminal_child(void* ctx) {
    const PtyChild* c = (const PtyChild*)ctx;
    // A session of its own on the terminal, as a shell runs a command, so
    // that a typed ^C reaches it.
    setsid();
    ioctl(2, TIOCSCTTY, 0);
    setenv("TERM", "xterm", 1);
    for (const std::string& e : c->t->env) {
        size_t eq = e.find('=');
        if (c->emulated && e.compare(0, eq, "LD_PRELOAD") == 0) {
            setenv("QEMU_SET_ENV", e.c_str(), 1);
        } else {
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }
    // The program's own view of the ending signals, whatever the test's
    // runner left them at; and no core file from SIGQUIT.
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        signal(s, SIG_DFL);
    }
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
}

// Runs t; returns what standard output and the terminal received.
static ProgramRun run_on_terminal(const PtyRun& t) {
    int master = -1;
    int slave = -1;
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = (unsigned short)t.columns;
    if (openpty(&master, &slave, nullptr, nullptr, t.columns > 0 ? &size : nullptr) != 0) {
        abort();
    }
    int out_pipe[2];
    if (pipe(out_pipe) != 0) {
        abort();
    }
    std::vector<char*> argv = program_argv(t.exe, t.args);
    PtyChild child = {&t, argv.size() > t.args.size() + 2};
    SpawnStreams streams = {SPAWN_INHERIT, out_pipe[1], slave};
    pid_t pid = spawn(argv.data(), &streams, terminal_child, &child);
    close(out_pipe[1]);
    close(slave);
    ProgramRun run = {0, "", ""};
    if (t.signal == 0) {
        // A pseudo-terminal's master reads EIO once the child has closed it.
        run.status = program_collect(pid, out_pipe[0], master, &run);
        return run;
    }
    // Read the terminal until `after` shows, signal, collect the rest. A
    // text that never shows fails the test within minutes, not at the end
    // of a long run.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    char buffer[4096];
    while (run.err.find(t.after) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        struct pollfd ready = {master, POLLIN, 0};
        ssize_t got = 0;
        if (left.count() > 0 && poll(&ready, 1, (int)left.count()) > 0) {
            got = read(master, buffer, sizeof buffer);
        }
        if (got <= 0) {
            ADD_FAILURE() << "the terminal never showed \"" << t.after << "\": " << run.err;
            break;
        }
        run.err.append(buffer, (size_t)got);
    }
    if (t.typed) {
        char key = t.signal == SIGINT ? '\003' : '\034';
        if (write(master, &key, 1) != 1) {
            abort();
        }
    } else {
        kill(pid, t.signal);
    }
    ProgramRun rest = {0, "", ""};
    run.status = program_collect(pid, out_pipe[0], master, &rest);
    run.out = rest.out;
    run.err += rest.err;
    return run;
}

static ProgramRun run_on_terminal(const std::vector<std::string>& args, const char* term) {
    return run_on_terminal(
        {VELTRIX2_EXE, args, {std::string("TERM=") + term}, 0, 0, nullptr, false});
}

// What a terminal `columns` wide (0: without limit) shows after the text.
// Carriage returns go back to the start of the cursor's row, ESC [ K erases
// from the cursor to the end of its row, newlines go to the next row. A
// character written past the last column first wraps to a new row, as
// xterm does: a row exactly as wide as the terminal does not wrap until
// more follows.
static std::string screen(const std::string& text, size_t columns = 0) {
    std::vector<std::string> rows = {""};
    size_t row = 0;
    size_t column = 0;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            row++;
            column = 0;
        } else if (c == '\033' && text.compare(i, 3, "\033[K") == 0) {
            if (rows.size() > row && rows[row].size() > column) {
                rows[row].resize(column);
            }
            i += 2;
        } else {
            if (columns > 0 && column == columns) {
                row++;
                column = 0;
            }
            if (rows.size() <= row) {
                rows.resize(row + 1);
            }
            std::string& line = rows[row];
            if (line.size() < column) {
                line.resize(column, ' ');
            }
            if (column < line.size()) {
                line[column] = c;
            } else {
                line.push_back(c);
            }
            column++;
        }
    }
    if (rows.size() <= row) {
        rows.resize(row + 1);
    }
    std::string shown;
    for (const std::string& line : rows) {
        shown += line + "\n";
    }
    return shown.substr(0, shown.size() - 1);
}

// err without the line a cross build's emulator adds when the program dies
// of a signal that dumps core ("qemu: uncaught target signal 3 (Quit) - core
// dumped"): the emulator's report, not the program's.
static std::string without_emulator(const std::string& err) {
    size_t at = err.find("qemu: uncaught target signal ");
    if (at == std::string::npos) {
        return err;
    }
    size_t end = err.find('\n', at);
    return err.substr(0, at) + (end == std::string::npos ? "" : err.substr(end + 1));
}

// The text as a terminal receives it: each newline as carriage return and
// newline.
static std::string as_on_terminal(const std::string& text) {
    std::string received;
    for (char c : text) {
        if (c == '\n') {
            received += '\r';
        }
        received += c;
    }
    return received;
}

TEST(Streams, ProgressOnATerminalIsErasedLeavingTheReport) {
    ProgramRun plain = run_veltrix2({"0.1"});
    ProgramRun run = run_on_terminal({"0.1"}, "xterm");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(split_lines(run.out).size(), split_lines(plain.out).size());
    // Each kernel was shown in turn, k of all, with its repetitions and time.
    for (int k = 0; k < KERNEL_COUNT; k++) {
        EXPECT_NE(run.err.find(progress_label(k)), std::string::npos)
            << progress_label(k) << run.err;
    }
    EXPECT_TRUE(std::regex_search(
        run.err, std::regex("\\] LU: [0-9]+ repetitions, [0-9]+\\.[0-9] s so far")))
        << run.err;
    // What is left on the screen is what a run without a terminal prints.
    EXPECT_EQ(screen(without_shared_processor(run.err)), screen(as_on_terminal(build_warning())));
    EXPECT_EQ(without_shared_processor(plain.err), build_warning());
}

TEST(Streams, NoProgressOnADumbTerminal) {
    ProgramRun run = run_on_terminal({"0"}, "dumb");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.find(progress_label(0)), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\033'), std::string::npos) << run.err;
}

TEST(Streams, EveryMessageOnATerminalStartsOnALineOfItsOwn) {
    enum Fault { SOR_NUDGED, SINE_DIGIT, SINE_BIT, NO_MEMORY };
    // Which run has the coarse clock preloaded, under which every kernel
    // makes more attempts than under the real one.
    enum Clock { REAL, COARSE_ON_TERMINAL, COARSE_PLAIN };
    struct Case {
        const char* what;
        Fault fault;
        const char* fail_at; // NO_MEMORY: the allocation that fails (alloc/alloc_hook.cpp)
        Clock clock;
        int status;
        const char* message; // begins standard error after the build's warning;
                             // null: nothing follows it
    };
    const Case cases[] = {
        // found by the check's own work, during its step
        {"a wrong answer in the check", SOR_NUDGED, nullptr, REAL, 1,
         "veltrix2: SOR computed a wrong answer: "},
        // found in the FFT's timed work, between two kernels
        {"a wrong answer after the FFT", SINE_DIGIT, nullptr, REAL, 1,
         "veltrix2: FFT computed a wrong answer: "},
        // a warning from the check, printed during its step
        {"a sine off in the last bit", SINE_BIT, nullptr, REAL, 0, "veltrix2: warning: "},
        // the first allocation of a kernel's measurement
        {"memory out in the FFT", NO_MEMORY, "1:1", REAL, 1,
         "veltrix2: out of memory allocating the FFT problem\n"},
        {"LU's silent end", NO_MEMORY, "5:1", REAL, 1, nullptr},
        // the same allocation however many attempts the kernels before it made
        {"LU's silent end, the terminal's clock coarse", NO_MEMORY, "5:1", COARSE_ON_TERMINAL, 1,
         nullptr},
        {"LU's silent end, the plain run's clock coarse", NO_MEMORY, "5:1", COARSE_PLAIN, 1,
         nullptr},
        // Monte Carlo's generator, allocated in its first attempt
        {"memory out in an attempt", NO_MEMORY, "3:3", COARSE_ON_TERMINAL, 1,
         "veltrix2: out of memory allocating the Monte Carlo generator\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyRun t = {VELTRIX2_EXE, {"0"}, {}, 0, 0, nullptr, false};
        ProgramRun run;
        ProgramRun plain;
        if (c.fault == SOR_NUDGED) {
            t.exe = VELTRIX2_FAULTY_EXE;
            t.env = {"VELTRIX2_TEST_FAULT=sor-nudge"};
            run = run_on_terminal(t);
            plain = run_with_environment(VELTRIX2_FAULTY_EXE,
                                         {{"VELTRIX2_TEST_FAULT", "sor-nudge"}}, t.args);
        } else if (c.fault == SINE_DIGIT || c.fault == SINE_BIT) {
            if (!preload_works()) {
                continue;
            }
            const char* mode = c.fault == SINE_DIGIT ? "digit" : "bit";
            t.env = {std::string("LD_PRELOAD=") + VELTRIX2_BAD_SINE,
                     std::string("VELTRIX2_TEST_SINE=") + mode};
            run = run_on_terminal(t);
            plain = run_with_environment(
                VELTRIX2_EXE, {{"LD_PRELOAD", VELTRIX2_BAD_SINE}, {"VELTRIX2_TEST_SINE", mode}},
                t.args);
        } else {
            if (c.clock != REAL && !preload_works()) {
                continue;
            }
            std::string coarse = std::string("LD_PRELOAD=") + VELTRIX2_COARSE_CLOCK;
            t.exe = VELTRIX2_FAILING_EXE;
            t.env = {std::string("VELTRIX2_TEST_FAIL_AT=") + c.fail_at};
            if (c.clock == COARSE_ON_TERMINAL) {
                t.env.push_back(coarse);
            }
            run = run_on_terminal(t);
            Environment env = {{"VELTRIX2_TEST_FAIL_AT", c.fail_at}};
            if (c.clock == COARSE_PLAIN) {
                env.emplace_back("LD_PRELOAD", VELTRIX2_COARSE_CLOCK);
            }
            plain = run_with_environment(VELTRIX2_FAILING_EXE, env, t.args);
        }
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(progress_label(0)), std::string::npos) << run.err;
        // The screen holds exactly what a run without a terminal prints, each
        // line whole, and the cursor (the shell's prompt) on a clean line.
        EXPECT_EQ(screen(without_shared_processor(run.err)),
                  screen(as_on_terminal(without_shared_processor(plain.err))))
            << run.err;
        std::string err = without_shared_processor(plain.err);
        EXPECT_EQ(err.rfind(build_warning(), 0), 0u) << err;
        std::string after = err.substr(build_warning().size());
        if (c.message == nullptr) {
            EXPECT_EQ(after, "");
        } else {
            EXPECT_EQ(after.rfind(c.message, 0), 0u) << after;
        }
        for (const std::string& line : split_lines(after)) {
            EXPECT_EQ(line.rfind("veltrix2: ", 0), 0u) << line;
        }
    }
}

TEST(Streams, ProgressFitsANarrowTerminalAndLeavesNothing) {
    for (int columns : {40, 20, 1}) {
        SCOPED_TRACE(columns);
        ProgramRun run = run_on_terminal({VELTRIX2_EXE, {"0.1"}, {}, columns, 0, nullptr, false});
        EXPECT_EQ(run.status, 0);
        // Shown, cut to fit: each drawing of the line (what follows an erase
        // up to the next one; a message ends with its newline instead)
        // leaves room for the terminal's echo of a typed ^C and a column
        // more, so that not even the echo reaches the edge and wraps.
        if (columns > 1) {
            EXPECT_NE(run.err.find(progress_label(3).substr(0, 9)), std::string::npos) << run.err;
        }
        size_t drawn = 0;
        for (size_t at = run.err.find("\r\033[K"); at != std::string::npos;
             at = run.err.find("\r\033[K", at + 1)) {
            size_t text = at + 4;
            size_t end = std::min(run.err.find_first_of("\r\n", text), run.err.size());
            if (run.err.compare(end, 2, "\r\n") == 0) {
                continue;
            }
            EXPECT_LE(end - text, (size_t)std::max(columns - 3, 0))
                << run.err.substr(text, end - text);
            drawn++;
        }
        EXPECT_GT(drawn, 5u);
        // The screen ends as if there had been no progress line; the
        // warning of an unoptimised build wraps as it would anyway.
        EXPECT_EQ(screen(without_shared_processor(run.err), (size_t)columns),
                  screen(as_on_terminal(build_warning()), (size_t)columns))
            << run.err;
    }
}

TEST(Streams, AnEndingSignalErasesTheProgressAndStillEndsTheRun) {
    struct Case {
        int signal;
        bool typed;  // at the keyboard: the terminal echoes ^C or ^\ after the line
        int columns; // 40: the FFT's line once at 4096 repetitions is cut to fit
    };
    const Case cases[] = {
        {SIGINT, true, 40},   {SIGQUIT, true, 40}, {SIGINT, false, 80},
        {SIGTERM, false, 80}, {SIGHUP, false, 80}, {SIGQUIT, false, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.typed ? ", typed" : ", sent"));
        // A minimum time long enough that the signal finds the FFT measured.
        const std::string after = progress_label(0) + "4096 ";
        ProgramRun run = run_on_terminal(
            {VELTRIX2_EXE, {"100"}, {}, c.columns, c.signal, after.c_str(), c.typed});
        EXPECT_EQ(run.status, 128 + c.signal);
        std::string shown = screen(without_emulator(run.err), (size_t)c.columns);
        if (c.typed) {
            // The terminal signals first and echoes the key after, so the echo
            // may land on the row the program has just erased: a row of the
            // echo alone is the terminal's, as after any program ended by the
            // key. The progress line itself must be gone either way.
            std::string echo = std::string("\n") + (c.signal == SIGINT ? "^C" : "^\\");
            EXPECT_NE(run.err.find(echo.substr(1)), std::string::npos) << run.err;
            if (shown.size() >= echo.size() &&
                shown.compare(shown.size() - echo.size(), echo.size(), echo) == 0) {
                shown.resize(shown.size() - echo.size() + 1);
            }
        }
        EXPECT_EQ(shown, screen(as_on_terminal(build_warning()), (size_t)c.columns)) << run.err;
        EXPECT_EQ(run.out.find("Composite Score"), std::string::npos);
    }
}
