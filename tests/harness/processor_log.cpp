// A stand-in for the C library's sine, preloaded into the benchmark and the
// sweep by the tests of the runs on every processor. The first call made on
// each processor appends a line to the file VELTRIX2_TEST_CPU_LOG names:
// the processor's number when the calling thread is pinned to it alone,
// else "unpinned" and the number, so the test learns where the work really
// ran. With VELTRIX2_TEST_SINE_OFF_MAIN set, every thread but the process's
// first computes a sine off by one part in a million, as a faulty core
// would; otherwise the value is the real sine's.
#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

constexpr int PROCESSOR_LOG_MAX = 1024;

// Per processor: bit 0, a pinned call was logged; bit 1, an unpinned one.
// Words, not bytes: RISC-V changes words in one instruction, bytes only
// through libatomic.
static std::atomic<unsigned> processor_log_seen[PROCESSOR_LOG_MAX];

static void processor_log(const char* path, int cpu) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    bool pinned = sched_getaffinity(0, sizeof mine, &mine) == 0 && CPU_COUNT(&mine) == 1 &&
                  CPU_ISSET(cpu, &mine);
    unsigned bit = pinned ? 1U : 2U;
    if ((processor_log_seen[cpu].fetch_or(bit) & bit) != 0) {
        return;
    }
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        abort();
    }
    char line[32];
    int length = snprintf(line, sizeof line, "%s%d\n", pinned ? "" : "unpinned ", cpu);
    if (write(fd, line, (size_t)length) != length) {
        abort();
    }
    close(fd);
}

extern "C" double sin(double x) {
    typedef double (*SineFn)(double);
    static SineFn real = (SineFn)dlsym(RTLD_NEXT, "sin");
    static const char* path = getenv("VELTRIX2_TEST_CPU_LOG");
    static const bool off_main = getenv("VELTRIX2_TEST_SINE_OFF_MAIN") != nullptr;
    int cpu = sched_getcpu();
    if (path != nullptr && cpu >= 0 && cpu < PROCESSOR_LOG_MAX) {
        processor_log(path, cpu);
    }
    double v = real(x);
    return off_main && gettid() != getpid() ? v * (1.0 + 1e-6) : v;
}
