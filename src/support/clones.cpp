// The loader's choice is not visible to the program, so the path is asked of
// the same machinery: a function versioned for the same targets as the
// clones, each version returning its own name, is dispatched by the
// compiler's resolver exactly as the marked loops are. Deriving the path from
// the processor's features instead would report what the resolver ought to
// pick, not what it picks.
#include "support/clones.h"

#if defined(VELTRIX2_TUNING_DISPATCH)
#if defined(__clang__)
// Clang counts the non-default versions of a static function as unused.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#endif
__attribute__((target(VELTRIX2_CLONE_BASE))) static const char* clones_chosen() {
    return VELTRIX2_CLONE_BASE_NAME;
}
__attribute__((target(VELTRIX2_CLONE_MIDDLE))) static const char* clones_chosen() {
    return VELTRIX2_CLONE_MIDDLE_NAME;
}
__attribute__((target(VELTRIX2_CLONE_TOP))) static const char* clones_chosen() {
    return VELTRIX2_CLONE_TOP_NAME;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#endif

const char* clones_path() {
#if defined(VELTRIX2_TUNING_DISPATCH)
    return clones_chosen();
#elif defined(VELTRIX2_TUNING_NATIVE)
    return "native";
#else
    return "plain";
#endif
}
