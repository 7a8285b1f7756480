#pragma once

#include <stdio.h>

// How this build was made, from one place: for --version, the sweep's
// context and the manual's example.

struct BuildInfo {
    const char* version;    // the project's version, "1.0"
    const char* compiler;   // compiler and its version, "GNU 12.2.0"
    const char* flags;      // optimisation and floating-point flags
    const char* build_type; // CMake's build type, "Release"
    const char* tuning;     // "native", "portable" or "portable, dispatched"
    const char* tuning_word; // the build option's value: "native", "dispatch" or "portable"
    const char* revision;   // source revision when it was built
};

// The build's description; static, never null.
const BuildInfo* build_info();

// True when the compiler optimised this build (not a Debug build).
bool build_is_optimised();

// Writes "veltrix2 VERSION", one "name: value" line per field, and the code
// path the kernels run on this processor ("kernels: x86-64-v4") to out.
void build_print(FILE* out);
