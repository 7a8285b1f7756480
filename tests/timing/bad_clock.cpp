// A stand-in for the C library's process clock, preloaded into the benchmark
// by the tests: it fails on every reading, as clock() does when the
// processor time used is not available.
#include <time.h>

extern "C" clock_t clock() {
    return (clock_t)-1;
}
