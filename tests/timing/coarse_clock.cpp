// A stand-in for the C library's process clock, preloaded into the benchmark
// by the tests: the process's processor time in whole steps of 10 ms, as a
// system whose clock ticks 100 times a second gives it. A short attempt
// then reads exactly 0 s.
#include <time.h>

extern "C" clock_t clock() {
    struct timespec t;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) {
        return (clock_t)-1;
    }
    long long ticks = (long long)t.tv_sec * 100 + t.tv_nsec / 10000000;
    return (clock_t)(ticks * (CLOCKS_PER_SEC / 100));
}
