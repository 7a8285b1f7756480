#pragma once

// Function multiversioning of the hot loops. A portable x86-64 build with
// VELTRIX2_DISPATCH compiles each marked function three times, for the
// baseline, x86-64-v3 (AVX2) and x86-64-v4 (AVX-512), and the loader picks
// the best the processor supports, once, through the compiler's own
// target_clones. Every clone computes the same bits: no clone may contract
// into fused multiply-add (-ffp-contract=off holds for all of them) and the
// order of every operation is the source's. Elsewhere (a native build, which
// already targets its processor, or another architecture) the mark is empty.
//
// Clang's resolver (up to at least clang 14) tests an "arch=" clone as a
// processor model, and the x86-64 levels are none: it accepts
// "arch=x86-64-v3" and then never picks it on an Intel or AMD processor.
// With clang the upper clones are therefore built for the features that
// open each level's vector width, AVX2 and AVX-512F, which its resolver
// tests correctly.
#if defined(VELTRIX2_DISPATCH) && defined(__x86_64__) && defined(__linux__)
#if defined(__clang__)
#define VELTRIX2_CLONE_MIDDLE "avx2"
#define VELTRIX2_CLONE_TOP "avx512f"
#else
#define VELTRIX2_CLONE_MIDDLE "arch=x86-64-v3"
#define VELTRIX2_CLONE_TOP "arch=x86-64-v4"
#endif
#define VELTRIX2_CLONES                                                                            \
    __attribute__((target_clones("default", VELTRIX2_CLONE_MIDDLE, VELTRIX2_CLONE_TOP)))
#else
#define VELTRIX2_CLONES
#endif

// The code path of the marked loops on this processor, as the loader chose
// it: in a dispatched build "x86-64-v4", "x86-64-v3" or "x86-64" (with clang
// "avx512f", "avx2" or "x86-64"), else "native" or "plain" (one path built
// for one target). Static text.
const char* clones_path();
