#pragma once

// Function multiversioning of the hot loops. A portable x86-64 build with
// VELTRIX2_DISPATCH compiles each marked function three times, for the
// baseline, x86-64-v3 (AVX2) and x86-64-v4 (AVX-512), and the loader picks
// the best the processor supports, once, through the compiler's own
// target_clones. Every clone computes the same bits: no clone may contract
// into fused multiply-add (-ffp-contract=off holds for all of them) and the
// order of every operation is the source's. Elsewhere (a native build, which
// already targets its processor, or another architecture) the mark is empty.
#if defined(VELTRIX2_DISPATCH) && defined(__x86_64__) && defined(__linux__)
#define VELTRIX2_CLONES                                                                            \
    __attribute__((target_clones("default", "arch=x86-64-v3", "arch=x86-64-v4")))
#else
#define VELTRIX2_CLONES
#endif

// The code path of the marked loops on this processor: "x86-64-v4",
// "x86-64-v3" or "x86-64" in a dispatched build, else "native" or "plain"
// (one path built for one target). Static text.
const char* clones_path();
