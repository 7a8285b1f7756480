#pragma once

// Function multiversioning of the hot loops. A dispatched build
// (VELTRIX2_TUNING=dispatch, x86-64 Linux only) compiles each marked
// function three times, for the baseline, x86-64-v3 (AVX2) and x86-64-v4
// (AVX-512), and the loader picks the best the processor supports, once,
// through the compiler's own target_clones. Every clone computes the same
// bits: no clone may contract into fused multiply-add (-ffp-contract=off
// holds for all of them) and the order of every operation is the source's.
// Elsewhere (a native build, which already targets its processor, a
// portable one, or another architecture) the mark is empty.
//
// To clone a new loop:
//   1. give the whole loop nest a function in the library (clones are never inlined);
//   2. include "support/clones.h" and write VELTRIX2_CLONES before the function;
//   3. mark its pointers __restrict where they never alias, so each clone may vectorise;
//   4. keep the arithmetic in the source's order, no intrinsics: every clone rounds alike;
//   5. run `.ci/run dispatch`, which checks the pinned bits on every clone.
//
// Clang's resolver (up to at least clang 14) tests an "arch=" clone as a
// processor model, and the x86-64 levels are none: it accepts
// "arch=x86-64-v3" and then never picks it on an Intel or AMD processor.
// With clang the upper clones are therefore built for the features that
// open each level's vector width, AVX2 and AVX-512F, which its resolver
// tests correctly, and are named by them.
#if defined(VELTRIX2_TUNING_DISPATCH)
#if !defined(__x86_64__) || !defined(__linux__)
#error "a dispatched build is for x86-64 Linux: configure another VELTRIX2_TUNING"
#endif
// Each clone's target and the name --version gives it, lowest first.
#define VELTRIX2_CLONE_BASE "default"
#define VELTRIX2_CLONE_BASE_NAME "x86-64"
#if defined(__clang__)
#define VELTRIX2_CLONE_MIDDLE "avx2"
#define VELTRIX2_CLONE_MIDDLE_NAME "avx2"
#define VELTRIX2_CLONE_TOP "avx512f"
#define VELTRIX2_CLONE_TOP_NAME "avx512f"
#else
#define VELTRIX2_CLONE_MIDDLE "arch=x86-64-v3"
#define VELTRIX2_CLONE_MIDDLE_NAME "x86-64-v3"
#define VELTRIX2_CLONE_TOP "arch=x86-64-v4"
#define VELTRIX2_CLONE_TOP_NAME "x86-64-v4"
#endif
#define VELTRIX2_CLONES                                                                            \
    __attribute__((target_clones(VELTRIX2_CLONE_BASE, VELTRIX2_CLONE_MIDDLE, VELTRIX2_CLONE_TOP)))
#else
#define VELTRIX2_CLONES
#endif

// The code path of the marked loops on this processor, as the loader chose
// it: in a dispatched build one of the clones' names above, else "native"
// (a native build) or "plain" (a portable one, on any processor). Static
// text.
const char* clones_path();
