// A stand-in for the C library's sine, preloaded into the benchmark by the
// tests: VELTRIX2_TEST_SINE=digit makes every value wrong in the sixth digit,
// =bit moves it by one unit in the last place, as another library's
// correctly rounded sine might; unset, it is the real one.
#include <dlfcn.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

extern "C" double sin(double x) {
    typedef double (*SineFn)(double);
    static SineFn real = (SineFn)dlsym(RTLD_NEXT, "sin");
    double v = real(x);
    const char* mode = getenv("VELTRIX2_TEST_SINE");
    if (mode != nullptr && strcmp(mode, "digit") == 0) {
        return v * (1.0 + 3e-6);
    }
    if (mode != nullptr && strcmp(mode, "bit") == 0) {
        return nextafter(v, INFINITY);
    }
    return v;
}
