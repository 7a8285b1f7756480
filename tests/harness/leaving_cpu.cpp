// A stand-in for the C library's affinity calls, preloaded into the
// benchmark by the tests of a processor that leaves the affinity set (as
// when an administrator shrinks the cpuset), without cgroups: processor
// VELTRIX2_TEST_LEAVE_CPU leaves
//   - from the VELTRIX2_TEST_LEAVE_AT-th call of sched_setaffinity on
//     (counted from 1 over every thread), or
//   - with VELTRIX2_TEST_LEAVE_AT=pinned, right after the first call that
//     pinned a thread to it alone succeeded (it leaves while measured).
// Once it has left, sched_setaffinity fails with EINVAL for a set of that
// processor alone and drops it from any other set, and sched_getaffinity
// no longer lists it: what Linux does once a processor leaves a cpuset.
// With VELTRIX2_TEST_LEAVE_AT=refuse, every call fails with EPERM instead,
// the first VELTRIX2_TEST_LEAVE_TOGETHER of them (for up to 5 s) only once
// they have all been made: the threads of --all-cpus fail at once; and
// exit waits 0.2 s before it ends the process, so that any other thread
// that would end it too has the time to say so.
#include <atomic>
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static std::atomic<long> leave_calls{0};
static std::atomic<bool> leave_gone{false};

static int leave_cpu() {
    static const char* chosen = getenv("VELTRIX2_TEST_LEAVE_CPU");
    return chosen != nullptr ? atoi(chosen) : -1;
}

extern "C" int sched_setaffinity(pid_t pid, size_t size, const cpu_set_t* mask) { // NOLINT(readability-inconsistent-declaration-parameter-name)
    typedef int (*SetFn)(pid_t, size_t, const cpu_set_t*);
    static SetFn real = (SetFn)dlsym(RTLD_NEXT, "sched_setaffinity");
    static const char* at = getenv("VELTRIX2_TEST_LEAVE_AT");
    int cpu = leave_cpu();
    long call = ++leave_calls;
    bool pinned = at != nullptr && strcmp(at, "pinned") == 0;
    if (at != nullptr && strcmp(at, "refuse") == 0) {
        static const char* together = getenv("VELTRIX2_TEST_LEAVE_TOGETHER");
        long waiting = together != nullptr ? atol(together) : 0;
        static std::atomic<long> arrived{0};
        ++arrived;
        for (int wait = 0; arrived < waiting && wait < 5000; wait++) {
            usleep(1000);
        }
        errno = EPERM;
        return -1;
    }
    if (!pinned && at != nullptr && call >= atol(at)) {
        leave_gone = true;
    }
    if (cpu < 0 || !leave_gone || !CPU_ISSET_S(cpu, size, mask)) {
        int done = real(pid, size, mask);
        if (done == 0 && pinned && cpu >= 0 && CPU_ISSET_S(cpu, size, mask) &&
            CPU_COUNT_S(size, mask) == 1) {
            leave_gone = true;
        }
        return done;
    }
    cpu_set_t* rest = CPU_ALLOC(CPU_SETSIZE);
    if (rest == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    size_t rest_size = CPU_ALLOC_SIZE(CPU_SETSIZE);
    CPU_ZERO_S(rest_size, rest);
    memcpy(rest, mask, size < rest_size ? size : rest_size);
    CPU_CLR_S(cpu, rest_size, rest);
    int done = -1;
    if (CPU_COUNT_S(rest_size, rest) == 0) {
        errno = EINVAL;
    } else {
        done = real(pid, rest_size, rest);
    }
    CPU_FREE(rest);
    return done;
}

extern "C" int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* mask) { // NOLINT(readability-inconsistent-declaration-parameter-name)
    typedef int (*GetFn)(pid_t, size_t, cpu_set_t*);
    static GetFn real = (GetFn)dlsym(RTLD_NEXT, "sched_getaffinity");
    int done = real(pid, size, mask);
    int cpu = leave_cpu();
    if (done == 0 && leave_gone && cpu >= 0) {
        CPU_CLR_S(cpu, size, mask);
    }
    return done;
}

extern "C" void exit(int status) { // NOLINT(readability-inconsistent-declaration-parameter-name)
    typedef void (*ExitFn)(int);
    static ExitFn real = (ExitFn)dlsym(RTLD_NEXT, "exit");
    static const char* at = getenv("VELTRIX2_TEST_LEAVE_AT");
    if (at != nullptr && strcmp(at, "refuse") == 0) {
        usleep(200000);
    }
    real(status);
    __builtin_unreachable();
}
