// A run started with an ending signal ignored (under nohup, after a shell's
// `trap '' INT`, or by a scheduler that ignores SIGHUP) keeps ignoring it:
// the signal, sent while the kernels are measured, neither ends the run nor
// loses its report or its record, on a terminal (where the progress line
// catches the ending signals it finds at their default) and off one.
#include "run_program.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct IgnoredCase {
    const char* name;
    int signal;           // ignored at the start, then sent three times
    bool terminal;        // standard error on a pseudo-terminal, else a pipe
    const char* wrapper;  // a program that starts the benchmark ignoring it, or null
    bool record;          // with --json
};

void ignore_signal(void* ctx) {
    const IgnoredCase* c = (const IgnoredCase*)ctx;
    setenv("TERM", "xterm", 1);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        signal(s, SIG_DFL);
    }
    if (c->wrapper == nullptr) {
        signal(c->signal, SIG_IGN);
    }
}

// Reads fd into *text until it holds `wanted`, for at most two minutes.
bool read_until(int fd, std::string* text, const char* wanted) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    char buffer[4096];
    while (text->find(wanted) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        struct pollfd ready = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, (int)left.count()) <= 0) {
            return false;
        }
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        text->append(buffer, (size_t)got);
    }
    return true;
}

} // namespace

TEST(IgnoredSignals, ASignalIgnoredAtTheStartNeverEndsTheRun) {
    const IgnoredCase cases[] = {
        {"SIGINT ignored, on a terminal", SIGINT, true, nullptr, false},
        {"SIGTERM ignored, on a terminal", SIGTERM, true, nullptr, true},
        {"SIGQUIT ignored, on a terminal", SIGQUIT, true, nullptr, false},
        {"SIGHUP ignored, to a pipe", SIGHUP, false, nullptr, true},
        {"SIGINT ignored, to a pipe", SIGINT, false, nullptr, true},
        {"under nohup, to a pipe", SIGHUP, false, "nohup", true},
        {"after trap '' INT, on a terminal", SIGINT, true, "trap", true},
    };
    char folder[] = "/tmp/veltrix2-ignored-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/r.json";
    for (const IgnoredCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"0.05"};
        if (c.record) {
            args = {"--json", path, "0.05"};
        }
        std::vector<char*> program = program_argv(VELTRIX2_EXE, args);
        std::vector<char*> argv;
        char nohup[] = "nohup";
        char shell[] = "sh";
        char dash_c[] = "-c";
        char script[] = "trap '' INT; exec \"$@\"";
        char name[] = "sh";
        if (c.wrapper != nullptr && strcmp(c.wrapper, "nohup") == 0) {
            argv.push_back(nohup);
        } else if (c.wrapper != nullptr) {
            argv.insert(argv.end(), {shell, dash_c, script, name});
        }
        argv.insert(argv.end(), program.begin(), program.end());

        int out_pipe[2];
        ASSERT_EQ(pipe(out_pipe), 0);
        int err_read = -1;
        int err_write = -1;
        if (c.terminal) {
            ASSERT_EQ(openpty(&err_read, &err_write, nullptr, nullptr, nullptr), 0);
        } else {
            int err_pipe[2];
            ASSERT_EQ(pipe(err_pipe), 0);
            err_read = err_pipe[0];
            err_write = err_pipe[1];
        }
        SpawnStreams streams = {SPAWN_CLOSED, out_pipe[1], err_write};
        int pid = spawn(argv.data(), &streams, ignore_signal, (void*)&c);
        close(out_pipe[1]);
        close(err_write);

        // Sent once the kernels are being measured: the progress line's
        // first drawing on a terminal, the minimum-time line otherwise.
        std::string out;
        std::string err;
        bool started = c.terminal ? read_until(err_read, &err, "[1/5] FFT")
                                  : read_until(out_pipe[0], &out, "min time per kenel.");
        EXPECT_TRUE(started) << out << err;
        for (int i = 0; i < 3; i++) {
            kill(pid, c.signal);
            usleep(20000);
        }
        ProgramRun rest = {0, "", ""};
        int status = program_collect(pid, out_pipe[0], err_read, &rest);
        out += rest.out;
        err += rest.err;
        EXPECT_EQ(status, 0) << err;
        EXPECT_NE(out.find("\nLU              Mflops: "), std::string::npos) << out;
        if (c.record) {
            FILE* f = fopen(path.c_str(), "r");
            ASSERT_NE(f, nullptr);
            std::string text;
            char buffer[4096];
            size_t got = 0;
            while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) {
                text.append(buffer, got);
            }
            fclose(f);
            EXPECT_TRUE(std::regex_search(text, std::regex("\"exit_status\": *0"))) << text;
            unlink(path.c_str());
        }
    }
    EXPECT_EQ(rmdir(folder), 0) << "only the record was written there";
}
