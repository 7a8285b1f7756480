// The ways out, as a log of both streams shows them (`>log 2>&1`): what
// standard output still held comes first, then the one line of the reason.
#include "support/fatal.h"

#include "run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct LogRun {
    int status;
    std::string log;
};

// In a child whose standard output and error are one regular file (so
// standard output is fully buffered): prints a line on standard output
// without flushing it, then gives up the way `way` says.
static LogRun give_up_into_one_log(int way) {
    char path[] = "/tmp/veltrix2-fatal-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        abort();
    }
    SpawnStreams streams = {SPAWN_INHERIT, fd, fd};
    pid_t pid = spawn(nullptr, &streams, nullptr, nullptr);
    if (pid == 0) {
        printf("Composite Score:         1234.56\n");
        if (way == 0) {
            fatal_error("cannot write the report: %s", "No space left on device");
        } else if (way == 1) {
            fatal_no_memory("the FFT data");
        } else {
            fatal_silent();
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    LogRun run = {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ""};
    char buffer[4096];
    ssize_t got;
    lseek(fd, 0, SEEK_SET);
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        run.log.append(buffer, (size_t)got);
    }
    close(fd);
    unlink(path);
    return run;
}

TEST(Fatal, WhatStandardOutputHeldComesBeforeTheReason) {
    const std::string printed = "Composite Score:         1234.56\n";
    const std::string expected[] = {
        printed + "veltrix2: cannot write the report: No space left on device\n",
        printed + "veltrix2: out of memory allocating the FFT data\n",
        printed,
    };
    for (int way = 0; way < 3; way++) {
        LogRun run = give_up_into_one_log(way);
        EXPECT_EQ(run.status, 1) << way;
        EXPECT_EQ(run.log, expected[way]) << way;
    }
}
