// A stand-in for the C library's sine, preloaded into the benchmark by the
// tests. VELTRIX2_TEST_SINE chooses how it differs from the real one:
//   digit   every value wrong in the sixth digit;
//   bit     every value one unit in the last place (ulp) up, as another
//           library's sine might be;
//   random  one ulp up or down at about half the arguments, chosen by a hash
//           of the argument's bits;
//   two, four, five   every value that many ulp up;
//   nan100  NaN for the first 100 calls, the real values after;
//   log     the real values, each argument appended in hexadecimal to the
//           file VELTRIX2_TEST_SINE_LOG;
// anything else, or unset: the real sine.
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// v moved by `ulps` doubles towards +infinity (or towards -infinity for a
// negative count).
static double moved(double v, int ulps) {
    for (int i = 0; i < ulps; i++) {
        v = nextafter(v, INFINITY);
    }
    for (int i = 0; i > ulps; i--) {
        v = nextafter(v, -INFINITY);
    }
    return v;
}

// A mix of the bits of x (the finaliser of SplitMix64).
static uint64_t hashed(double x) {
    uint64_t z;
    memcpy(&z, &x, sizeof z);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

extern "C" double sin(double x) {
    typedef double (*SineFn)(double);
    static SineFn real = (SineFn)dlsym(RTLD_NEXT, "sin");
    static long calls = 0;
    calls++;
    double v = real(x);
    const char* mode = getenv("VELTRIX2_TEST_SINE");
    if (mode == nullptr) {
        return v;
    }
    if (strcmp(mode, "digit") == 0) {
        return v * (1.0 + 3e-6);
    }
    if (strcmp(mode, "bit") == 0) {
        return moved(v, 1);
    }
    if (strcmp(mode, "random") == 0) {
        uint64_t h = hashed(x);
        return (h & 1u) == 0 ? v : moved(v, (h & 2u) == 0 ? 1 : -1);
    }
    if (strcmp(mode, "two") == 0) {
        return moved(v, 2);
    }
    if (strcmp(mode, "four") == 0) {
        return moved(v, 4);
    }
    if (strcmp(mode, "five") == 0) {
        return moved(v, 5);
    }
    if (strcmp(mode, "nan100") == 0) {
        return calls <= 100 ? NAN : v;
    }
    if (strcmp(mode, "log") == 0) {
        const char* path = getenv("VELTRIX2_TEST_SINE_LOG");
        FILE* log = path == nullptr ? nullptr : fopen(path, "a");
        if (log != nullptr) {
            fprintf(log, "%a\n", x);
            fclose(log);
        }
    }
    return v;
}
