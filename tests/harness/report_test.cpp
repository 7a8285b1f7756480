// A report whose start was written and whose end was not, through the real
// executable: the header gets through, the rest cannot, and the run must not
// pass for a success.
#include "run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static const char HEADER_LINE[] =
    "**                                                              **\n";

struct CutRun {
    int status;
    std::string err;  // the benchmark's standard error
    std::string kept; // what reached the reader or the file
};

// `veltrix2 0.1 | head -n 4` from a shell that ignores SIGPIPE: head leaves
// after the header, long before the kernels are measured.
static CutRun through_head(const std::string& folder) {
    std::string err = folder + "/err";
    std::string status = folder + "/status";
    // The program's own command line (a cross build's emulator first) is
    // the shell's "$@".
    std::vector<char*> program = program_argv(VELTRIX2_EXE, {});
    std::vector<char*> argv = {
        const_cast<char*>("/bin/sh"),
        const_cast<char*>("-c"),
        const_cast<char*>("err=$1; status=$2; shift 2; trap '' PIPE; "
                          "{ \"$@\" 0.1 2>\"$err\"; echo $? >\"$status\"; } | head -n 4"),
        const_cast<char*>("sh"),
        const_cast<char*>(err.c_str()),
        const_cast<char*>(status.c_str())};
    argv.insert(argv.end(), program.begin(), program.end());
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        abort();
    }
    int null_in = open("/dev/null", O_RDONLY);
    SpawnStreams streams = {null_in, out_pipe[1], err_pipe[1]};
    pid_t pid = spawn(argv.data(), &streams, nullptr, nullptr);
    close(null_in);
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProgramRun run = {0, "", ""};
    run.status = program_collect(pid, out_pipe[0], err_pipe[0], &run);
    return CutRun{atoi(file_text(status).c_str()), file_text(err), run.out};
}

static void limit_file_size(void* ctx) {
    (void)ctx;
    struct rlimit limit = {400, 400};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
}

// `veltrix2 0` into a file that may not grow past 400 bytes (the header and
// the minimum-time line take 313), SIGXFSZ ignored.
static CutRun into_small_file(const std::string& folder) {
    std::string out = folder + "/out";
    std::vector<char*> argv = program_argv(VELTRIX2_EXE, {"0"});
    int err_pipe[2];
    if (pipe(err_pipe) != 0) {
        abort();
    }
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    SpawnStreams streams = {SPAWN_INHERIT, fd, err_pipe[1]};
    pid_t pid = spawn(argv.data(), &streams, limit_file_size, nullptr);
    close(fd);
    close(err_pipe[1]);
    int null_out = open("/dev/null", O_RDONLY);
    ProgramRun run = {0, "", ""};
    run.status = program_collect(pid, null_out, err_pipe[0], &run);
    return CutRun{run.status, run.err, file_text(out)};
}

TEST(Report, AReportCutOffAfterItsHeaderEndsWithStatusOne) {
    struct Case {
        CutRun (*run)(const std::string& folder);
        const char* reason;
        size_t kept; // bytes of the report that got through
    };
    const Case cases[] = {
        {through_head, "Broken pipe", 4 * (sizeof HEADER_LINE - 1)},
        {into_small_file, "File too large", 400},
    };
    for (const Case& c : cases) {
        char folder[] = "/tmp/veltrix2-cut-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        CutRun run = c.run(folder);
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(without_warnings(run.err),
                  std::string("veltrix2: cannot write the report: ") + c.reason + "\n");
        EXPECT_EQ(run.kept.size(), c.kept);
        EXPECT_EQ(run.kept.rfind(HEADER_LINE, 0), 0u) << run.kept;
        for (const char* name : {"/err", "/status", "/out"}) {
            unlink((std::string(folder) + name).c_str());
        }
        rmdir(folder);
    }
}
