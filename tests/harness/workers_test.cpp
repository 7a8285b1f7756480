// Samples in worker processes, through the real executable: the report is
// a single run's to the byte but for the rates, workers started by
// executing the program or (when that fails) forked, a worker's end passed
// on as it is, and a parent ended by a signal leaves no worker and no file.
#include "preload.h"
#include "run_program.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// The text with every decimal number (the rates and times) and the spaces
// that pad it to its field as "#".
std::string masked(const std::string& text) {
    static const std::regex number(" *[0-9]+\\.[0-9]+");
    return std::regex_replace(text, number, "#");
}

// A fresh directory of its own under the build's temporary directory.
std::string fresh_directory() {
    char name[] = "/tmp/veltrix2-workers-XXXXXX";
    const char* made = mkdtemp(name);
    return made == nullptr ? std::string() : std::string(made);
}

// The names in a directory but "." and "..".
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) {
        return names;
    }
    while (const dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.emplace_back(e->d_name);
        }
    }
    closedir(d);
    return names;
}

void remove_directory(const std::string& folder) {
    for (const std::string& name : entries(folder)) {
        std::string path = folder;
        path += "/";
        path += name;
        unlink(path.c_str());
    }
    rmdir(folder.c_str());
}

// The pid of a child of parent, or 0 when it has none (yet).
int child_of(int parent) {
    DIR* d = opendir("/proc");
    if (d == nullptr) {
        return 0;
    }
    int found = 0;
    while (const dirent* e = readdir(d)) {
        int pid = atoi(e->d_name);
        if (pid <= 0) {
            continue;
        }
        std::string stat = file_text("/proc/" + std::string(e->d_name) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int ppid = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
            found = pid;
            break;
        }
    }
    closedir(d);
    return found;
}

void pause_briefly() {
    struct timespec t = {0, 20 * 1000 * 1000};
    nanosleep(&t, nullptr);
}

// Starts the program with args and its output to /dev/null, waits until it
// has a worker (at most a minute), and returns both pids (the worker 0 if
// none came).
void start_with_a_worker(const char* exe, const std::vector<std::string>& args, int* parent,
                         int* worker) {
    std::vector<char*> argv = program_argv(exe, args);
    int null = open("/dev/null", O_WRONLY);
    SpawnStreams streams = {SPAWN_CLOSED, null, null};
    *parent = spawn(argv.data(), &streams, nullptr, nullptr);
    close(null);
    *worker = 0;
    for (int i = 0; i < 3000 && *worker == 0; i++) {
        pause_briefly();
        *worker = child_of(*parent);
    }
}

// The exit status, or 1000 + the signal number that ended pid.
int wait_status(int pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid " << pid << ": " << strerror(errno);
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

} // namespace

TEST(Workers, TheReportIsASingleRunsToTheByteButForTheRates) {
    // Three workers and one check worker, none of which writes a byte to
    // standard output: the header, the minimum-time line, the FFT's two
    // lines and the report come once, from the parent, as a single run
    // gives them (one cycle each at minimum time 0).
    ProgramRun single = run_veltrix2({"0"});
    ASSERT_EQ(single.status, 0) << single.err;
    struct Case {
        const char* exe;
        const char* fault;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {VELTRIX2_EXE, nullptr, {"--repeat", "3", "0"}},
        {VELTRIX2_EXE, nullptr, {"0", "--repeat=7"}},
        {VELTRIX2_FAULTY_EXE, "no-exec", {"--repeat", "3", "0"}},
        {VELTRIX2_EXE, nullptr, {"--precision", "0.001", "--max-repeat", "6", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.fault != nullptr ? " forked" : ""));
        Environment env;
        if (c.fault != nullptr) {
            env.emplace_back("VELTRIX2_TEST_FAULT", c.fault);
        }
        ProgramRun run = run_with_environment(c.exe, env, c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(masked(run.out), masked(single.out));
        EXPECT_NE(run.out.find(" cycles 1\n"), std::string::npos) << run.out;
    }
}

TEST(Workers, TheRecordSaysHowTheWorkersWereStarted) {
    std::string folder = fresh_directory();
    ASSERT_FALSE(folder.empty());
    struct Case {
        const char* exe;
        const char* fault;
        std::vector<std::string> args;
        const char* said; // the record's "workers" and "independent"
    };
    // Under a user-mode emulator without binfmt, executing the program's
    // own file fails: those workers are forked.
    const Case cases[] = {
        {VELTRIX2_EXE, nullptr, {"--repeat", "2"},
         program_emulated() ? "\"independent\":true,\"workers\":\"" : "\"independent\":true,\"workers\":\"exec\""},
        {VELTRIX2_FAULTY_EXE, "no-exec", {"--repeat", "2"},
         "\"independent\":true,\"workers\":\"fork\""},
        {VELTRIX2_EXE, nullptr, {"--repeat-in-process", "2"},
         "\"independent\":false,\"workers\":null"},
        {VELTRIX2_EXE, nullptr, {}, "\"independent\":false,\"workers\":null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        Environment env;
        if (c.fault != nullptr) {
            env.emplace_back("VELTRIX2_TEST_FAULT", c.fault);
        }
        std::vector<std::string> args = c.args;
        std::string path = folder + "/r.json";
        args.insert(args.end(), {"--json", path, "0"});
        ProgramRun run = run_with_environment(c.exe, env, args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::string record = file_text(path);
        EXPECT_NE(record.find(c.said), std::string::npos) << record;
    }
    remove_directory(folder);
}

TEST(Workers, AWorkersEndIsTheRunsWithNothingAdded) {
    // LU's allocation fails in a worker: it ends with status 1 and no
    // message, and so does the run, after exactly what a single run prints
    // before LU (the header and the minimum-time line).
    ProgramRun single = run_with_environment(VELTRIX2_FAILING_EXE,
                                             {{"VELTRIX2_TEST_FAIL_AT", "5:1"}}, {"0"});
    EXPECT_EQ(single.status, 1);
    for (const char* count : {"1", "3"}) {
        SCOPED_TRACE(count);
        ProgramRun run = run_with_environment(VELTRIX2_FAILING_EXE,
                                              {{"VELTRIX2_TEST_FAIL_AT", "5:1"}},
                                              {"--repeat", count, "0"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, build_warning());
        EXPECT_EQ(run.out, single.out);
    }
}

TEST(Workers, AWorkerThatEndsWithoutItsSampleEndsTheRunSayingSo) {
    for (const char* count : {"1", "3"}) {
        SCOPED_TRACE(count);
        ProgramRun run = run_with_environment(VELTRIX2_FAULTY_EXE,
                                              {{"VELTRIX2_TEST_FAULT", "no-reply"}},
                                              {"--repeat", count, "0"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, build_warning() + "veltrix2: a worker ended without its sample\n");
        EXPECT_EQ(split_lines(run.out).size(), 5u) << run.out;
    }
}

TEST(Workers, AWorkerKilledEndsTheRunByTheSameSignal) {
    // Signals no sanitizer takes over (AddressSanitizer turns SIGSEGV into
    // its report and status 1).
    for (int signal_number : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        int parent = 0;
        int worker = 0;
        start_with_a_worker(VELTRIX2_EXE, {"--repeat", "1000", "1"}, &parent, &worker);
        ASSERT_GT(worker, 0);
        std::string seen = file_text("/proc/" + std::to_string(worker) + "/stat");
        kill(worker, signal_number);
        SCOPED_TRACE(seen);
        // By the signal itself, not by a status of 128 and its number.
        EXPECT_EQ(wait_status(parent), 1000 + signal_number);
    }
}

struct Ending {
    int signal_number;
    bool forked; // the workers forked (the test build's no-exec)
};

// In a child of the test that is the subreaper of what it starts: the
// program is started with a record to write in a fresh directory, and
// ended by the signal in ctx once a worker is under way. Returns 0 when the
// program ended by that signal and left no process and no file; else a
// number that says what went wrong.
static int end_parent(void* ctx) {
    const Ending* e = (const Ending*)ctx;
    int signal_number = e->signal_number;
    if (e->forked) {
        setenv("VELTRIX2_TEST_FAULT", "no-exec", 1);
    }
    // A user-mode emulator may not make this process a subreaper: then the
    // worker found is looked for by its pid alone.
    bool subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    std::string folder = fresh_directory();
    if (folder.empty()) {
        return 11;
    }
    int parent = 0;
    int worker = 0;
    start_with_a_worker(e->forked ? VELTRIX2_FAULTY_EXE : VELTRIX2_EXE,
                        {"--repeat", "1000", "--json", folder + "/r.json", "1"}, &parent, &worker);
    if (worker == 0) {
        return 12;
    }
    // The record's temporary file is there while the run measures.
    if (entries(folder).size() != 1) {
        return 16;
    }
    kill(parent, signal_number);
    int status = wait_status(parent);
    // A worker left behind would now be this process's child: alive, or
    // (ended by the parent's end but not reaped by it) a zombie. SIGKILL
    // cannot be caught: its workers end with it but are not reaped, and the
    // record's temporary file stays.
    int left = 0;
    for (int i = 0; i < 25; i++) {
        pause_briefly();
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
        left++;
    }
    int files = (int)entries(folder).size();
    remove_directory(folder);
    // Gone, not only reaped by whoever took it in: an orphan is reaped by
    // init (or a subreaper above) soon after it ends.
    bool gone = false;
    for (int i = 0; i < 250 && !gone; i++) {
        gone = kill(worker, 0) != 0 && errno == ESRCH;
        if (!gone) {
            pause_briefly();
        }
    }
    if (!gone) {
        return 18;
    }
    if (signal_number == SIGKILL) {
        return status == 1000 + SIGKILL && (!subreaper || child_of(getpid()) == 0) ? 0 : 17;
    }
    if (status != 1000 + signal_number) {
        fprintf(stderr, "status %d\n", status);
        return 13;
    }
    if (subreaper && (left != 0 || child_of(getpid()) != 0)) {
        return 14;
    }
    return files == 0 ? 0 : 15;
}

TEST(Workers, ASignalToTheRunEndsItsWorkersAndRemovesItsFiles) {
    for (bool forked : {false, true}) {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGKILL}) {
            SCOPED_TRACE(std::to_string(signal_number) + (forked ? " forked" : ""));
            Ending e = {signal_number, forked};
            ProgramRun run = run_forked(end_parent, &e);
            EXPECT_EQ(run.status, 0) << run.err;
        }
    }
}

TEST(Workers, AStrayWorkerVariableIsIgnored) {
    // The variable names a parent that is not this process's: the run is
    // an ordinary one, and a worker it starts does not see the variable.
    ProgramRun single = run_veltrix2({"0"});
    const std::string stray = "1 3 -1 0 0 1 0 0x0p+0 1 3 1 3 1 3 1 3 1 3";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"0"}, std::vector<std::string>{"--repeat", "2", "0"}}) {
        SCOPED_TRACE(args[0]);
        ProgramRun run = run_with_environment(VELTRIX2_EXE, {{"VELTRIX2_WORKER", stray}}, args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(masked(run.out), masked(single.out));
    }
}

TEST(Workers, AWorkerWhoseJobCannotBeReadEndsAndStartsNothing) {
    // The variable names this test's process as the parent (the program's
    // parent), with a job that is cut short: a worker, but a broken one,
    // which must end rather than run as a parent of workers of its own.
    const std::string broken = std::to_string(getpid()) + " 3 -1 0 0 1 0 0x0p+0 1 3";
    ProgramRun run = run_with_environment(VELTRIX2_EXE, {{"VELTRIX2_WORKER", broken}},
                                          {"--repeat", "2", "0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "veltrix2: a worker's job cannot be read: " + broken + "\n");
}

TEST(Workers, AWrongAnswerInAWorkerIsTheRunsWithNoReport) {
    // The SOR grid nudged in every sample, or LU's elimination cut short:
    // the check (its worker's, or a sample's timed one) finds it wrong, and
    // the run ends with status 1 after what a single run prints, naming
    // the kernel, and no report.
    for (const char* fault : {"sor-nudge", "lu-skip"}) {
        SCOPED_TRACE(fault);
        ProgramRun single = run_with_environment(VELTRIX2_FAULTY_EXE,
                                                 {{"VELTRIX2_TEST_FAULT", fault}}, {"0"});
        ProgramRun run = run_with_environment(VELTRIX2_FAULTY_EXE, {{"VELTRIX2_TEST_FAULT", fault}},
                                              {"--repeat", "2", "0"});
        EXPECT_EQ(single.status, 1);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(masked(run.out), masked(single.out));
        EXPECT_EQ(run.out.find("Composite"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(fault[0] == 's' ? "SOR" : "LU"), std::string::npos) << run.err;
    }
}

TEST(Workers, PrecisionStopsWhenMetOrAtALimitWithOneWarning) {
    std::string folder = fresh_directory();
    ASSERT_FALSE(folder.empty());
    std::string path = folder + "/r.json";
    const std::regex line("veltrix2: (FFT|SOR|MonteCarlo|Sparse matmult|LU): median [0-9]+\\.[0-9]{2} "
                          "Mflops, 95 % interval [0-9]+\\.[0-9]{2} to [0-9]+\\.[0-9]{2} \\([-+][0-9]+"
                          "\\.[0-9] % to [-+][0-9]+\\.[0-9] %\\), ([0-9]+) samples, [0-9]+ disturbed");
    // Rates from processor time vary by far less than half: met, at six
    // samples or a few more, with no warning.
    ProgramRun met = run_veltrix2(
        {"--precision", "50", "--max-repeat", "40", "--json", path, "0.02"});
    EXPECT_EQ(met.status, 0) << met.err;
    int lines = 0;
    for (const std::string& l : split_lines(met.err)) {
        std::smatch m;
        if (std::regex_match(l, m, line)) {
            lines++;
            EXPECT_GE(atoi(m[2].str().c_str()), 6);
            EXPECT_LT(atoi(m[2].str().c_str()), 40);
        }
    }
    EXPECT_EQ(lines, 5) << met.err;
    EXPECT_EQ(met.err.find("precision:"), std::string::npos) << met.err;
    std::string record = file_text(path);
    EXPECT_NE(record.find("\"precision\":{\"percent\":50,\"max_repeat\":40,\"max_seconds\":600,"
                          "\"met\":true,\"stopped_by\":null}"),
              std::string::npos)
        << record;

    // Limits reached first: the samples stop there, and one warning names
    // every kernel still wider.
    // Which kernels are named depends on their rates (one cycle of Monte
    // Carlo may time alike in every sample); the LU's, timed in hundreds of
    // microseconds, always differ by more than 0.001 %.
    struct Case {
        std::vector<std::string> args;
        const char* warning;
        const char* said;
    };
    const Case cases[] = {
        {{"--precision", "0.001", "--max-repeat", "6", "0"},
         "veltrix2: warning: precision: the 95 % interval of [A-Za-z, ]*LU is still wider than "
         "±0\\.001 % of the median after 6 samples \\(--max-repeat 6 reached\\)\n",
         "\"met\":false,\"stopped_by\":\"--max-repeat\""},
        {{"--precision", "0.001", "--max-seconds", "0.001", "--max-repeat", "1000", "0"},
         "veltrix2: warning: precision: the 95 % interval of FFT, SOR, MonteCarlo, Sparse "
         "matmult, LU is still wider than ±0\\.001 % of the median after 1 sample "
         "\\(--max-seconds 0\\.001 reached\\)\n",
         "\"met\":false,\"stopped_by\":\"--max-seconds\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", path});
        ProgramRun run = run_veltrix2(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(std::regex_search(run.err, std::regex(c.warning))) << run.err;
        EXPECT_EQ(run.err.find("precision:"), run.err.rfind("precision:")) << run.err;
        EXPECT_NE(file_text(path).find(c.said), std::string::npos) << file_text(path);
    }
    remove_directory(folder);
}
