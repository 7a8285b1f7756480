// The loader's choice is not visible to the program, so the path is derived
// the way the resolver derives it: the highest level whose features the
// processor has. GCC names the levels directly; for other compilers the
// level is read from the features that separate the levels.
#include "support/clones.h"

const char* clones_path() {
#if defined(VELTRIX2_DISPATCH) && defined(__x86_64__) && defined(__linux__)
    __builtin_cpu_init();
#if defined(__GNUC__) && !defined(__clang__)
    if (__builtin_cpu_supports("x86-64-v4")) {
        return "x86-64-v4";
    }
    if (__builtin_cpu_supports("x86-64-v3")) {
        return "x86-64-v3";
    }
#else
    bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
              __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
              __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    if (v4) {
        return "x86-64-v4";
    }
    if (v3) {
        return "x86-64-v3";
    }
#endif
    return "x86-64";
#elif defined(VELTRIX2_NATIVE_TUNING)
    return "native";
#else
    return "plain";
#endif
}
