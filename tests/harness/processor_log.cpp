// A stand-in for the C library's sine, preloaded into the benchmark by the
// tests of the runs on every processor: the first call made on each
// processor appends that processor's number, one line, to the file
// VELTRIX2_TEST_CPU_LOG names, so the test learns where the FFT really ran.
// The value is the real sine's.
#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static std::atomic<unsigned long long> processor_log_seen[16];

extern "C" double sin(double x) {
    typedef double (*SineFn)(double);
    static SineFn real = (SineFn)dlsym(RTLD_NEXT, "sin");
    static const char* path = getenv("VELTRIX2_TEST_CPU_LOG");
    int cpu = sched_getcpu();
    if (path != nullptr && cpu >= 0 && cpu < 16 * 64) {
        unsigned long long bit = 1ULL << (cpu % 64);
        if ((processor_log_seen[cpu / 64].fetch_or(bit) & bit) == 0) {
            int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                char line[16];
                int length = snprintf(line, sizeof line, "%d\n", cpu);
                if (write(fd, line, (size_t)length) != length) {
                    abort();
                }
                close(fd);
            }
        }
    }
    return real(x);
}
