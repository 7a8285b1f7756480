// The loader's choice is not visible to the program, so the path is asked of
// the same machinery: a function versioned for the same targets as the
// clones, each version returning its own name, is dispatched by the
// compiler's resolver exactly as the marked loops are. Deriving the path from
// the processor's features instead would report what the resolver ought to
// pick, not what it picks.
#include "support/clones.h"

#if defined(VELTRIX2_DISPATCH) && defined(__x86_64__) && defined(__linux__)
#if defined(__clang__)
#define CLONES_MIDDLE_NAME "avx2"
#define CLONES_TOP_NAME "avx512f"
// Clang counts the non-default versions of a static function as unused.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#else
#define CLONES_MIDDLE_NAME "x86-64-v3"
#define CLONES_TOP_NAME "x86-64-v4"
#endif
__attribute__((target("default"))) static const char* clones_chosen() {
    return "x86-64";
}
__attribute__((target(VELTRIX2_CLONE_MIDDLE))) static const char* clones_chosen() {
    return CLONES_MIDDLE_NAME;
}
__attribute__((target(VELTRIX2_CLONE_TOP))) static const char* clones_chosen() {
    return CLONES_TOP_NAME;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#endif

const char* clones_path() {
#if defined(VELTRIX2_DISPATCH) && defined(__x86_64__) && defined(__linux__)
    return clones_chosen();
#elif defined(VELTRIX2_NATIVE_TUNING)
    return "native";
#else
    return "plain";
#endif
}
