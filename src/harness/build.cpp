// The values come from CMake: the configuration's at configure time
// (build_info.h), the source revision at every build (revision.h), both
// generated; whether the compiler optimised is read from the compiler
// itself, so it is true of the code that runs whatever the build type's name.
#include "harness/build.h"

#include "build_info.h"
#include "revision.h"
#include "support/clones.h"

static const BuildInfo BUILD = {
    VELTRIX2_VERSION,    VELTRIX2_COMPILER,    VELTRIX2_FLAGS,    VELTRIX2_BUILD_TYPE,
    VELTRIX2_TUNING,     VELTRIX2_TUNING_WORD, VELTRIX2_REVISION,
};

const BuildInfo* build_info() {
    return &BUILD;
}

bool build_is_optimised() {
#ifdef __OPTIMIZE__
    return true;
#else
    return false;
#endif
}

void build_print(FILE* out) {
    const BuildInfo* b = build_info();
    fprintf(out, "veltrix2 %s\n", b->version);
    fprintf(out, "compiler: %s\n", b->compiler);
    fprintf(out, "flags: %s\n", b->flags);
    fprintf(out, "build type: %s\n", b->build_type);
    fprintf(out, "tuning: %s\n", b->tuning);
    fprintf(out, "revision: %s\n", b->revision);
    fprintf(out, "kernels: %s\n", clones_path());
}
