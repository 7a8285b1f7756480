// A stand-in for the C library's sine, preloaded into the benchmark by the
// tests of the runs on every processor: while the calling thread runs on
// processor VELTRIX2_TEST_CPU, every value is off by one part in a million,
// as on a core that computes wrong; on every other processor it is the real
// sine.
#include <dlfcn.h>
#include <math.h>
#include <sched.h>
#include <stdlib.h>

extern "C" double sin(double x) {
    typedef double (*SineFn)(double);
    static SineFn real = (SineFn)dlsym(RTLD_NEXT, "sin");
    static const char* chosen = getenv("VELTRIX2_TEST_CPU");
    double v = real(x);
    if (chosen != nullptr && sched_getcpu() == atoi(chosen)) {
        return v * (1.0 + 1e-6);
    }
    return v;
}
