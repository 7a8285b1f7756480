// The wrapped allocators, and a mark at the start of every kernel's
// measurement (watch_kernel, wrapped by its mangled name). The marks cut a
// benchmark run into phases: phase 0 before the first kernel, phase m from
// the m-th kernel's start (counting every repetition and processor) to the
// next one's, the last phase to the end. Within a phase the allocations come
// in the same order under any clock up to the kernel's first attempt; only
// the attempts' own allocations (Monte Carlo's generator, one an attempt)
// vary in number. A point named by phase and place is therefore the same
// allocation in every run, while an index counted from the start of the run
// moves with the attempts of every kernel before it.
//
// A program linked with this file reads at start-up:
//   VELTRIX2_TEST_FAIL_AT=M:K   fails the K-th allocation of phase M (K >= 1)
//   VELTRIX2_TEST_FAIL_SIZE=N   fails the first allocation of exactly N bytes
//   VELTRIX2_TEST_COUNT         set: at exit, "alloc-hook: allocations by
//                               phase:" and each phase's count on standard
//                               error (a failed allocation counts in its phase)
//   VELTRIX2_TEST_PEAK          set: at exit, the most bytes held at once. A
//                               block that the C library allocated and the
//                               program frees (the buffer of open_memstream)
//                               is subtracted without having been added: a
//                               few hundred bytes, after the measurements.
#include "alloc_hook.h"

#include <malloc.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

struct Watch;

extern "C" {
void* __real_malloc(size_t size);
void __real_free(void* p);
void __real__Z12watch_kernelP5Watchi(Watch* w, int k);
}

static long hook_calls = 0;
static long hook_fail_at = 0;
static long hook_live = 0;
static long hook_bytes = 0;
static long hook_peak_bytes = 0;
static size_t hook_fail_size = 0;

// Phases past the last one counted here share its count: a run of
// --repeat 1000 on every processor has more marks than a test looks at.
constexpr int HOOK_PHASES = 4096;
static long hook_phase_calls[HOOK_PHASES];
static int hook_phase = 0;
static int hook_fail_phase = -1;
static long hook_fail_in_phase = 0;

void alloc_fail_at(long k) {
    hook_calls = 0;
    hook_fail_at = k;
}

long alloc_live() {
    return hook_live;
}

long alloc_bytes() {
    return hook_bytes;
}

long alloc_peak_bytes() {
    return hook_peak_bytes;
}

void alloc_reset_peak() {
    hook_peak_bytes = hook_bytes;
}

// True when this call is the one to fail.
static bool hook_fails(size_t size) {
    hook_calls++;
    long in_phase = ++hook_phase_calls[hook_phase];
    if (hook_fail_at > 0 && hook_calls == hook_fail_at) {
        return true;
    }
    if (hook_phase == hook_fail_phase && in_phase == hook_fail_in_phase) {
        return true;
    }
    if (hook_fail_size != 0 && size == hook_fail_size) {
        hook_fail_size = 0;
        return true;
    }
    return false;
}

extern "C" void* __wrap_malloc(size_t size) {
    if (hook_fails(size)) {
        return nullptr;
    }
    void* p = __real_malloc(size);
    if (p != nullptr) {
        hook_live++;
        hook_bytes += (long)malloc_usable_size(p);
        if (hook_bytes > hook_peak_bytes) {
            hook_peak_bytes = hook_bytes;
        }
    }
    return p;
}

extern "C" void __wrap_free(void* p) {
    if (p != nullptr) {
        hook_live--;
        hook_bytes -= (long)malloc_usable_size(p);
    }
    __real_free(p);
}

extern "C" void __wrap__Z12watch_kernelP5Watchi(Watch* w, int k) {
    if (hook_phase < HOOK_PHASES - 1) {
        hook_phase++;
    }
    __real__Z12watch_kernelP5Watchi(w, k);
}

static void hook_report() {
    fputs("alloc-hook: allocations by phase:", stderr);
    for (int m = 0; m <= hook_phase; m++) {
        fprintf(stderr, " %ld", hook_phase_calls[m]);
    }
    fputc('\n', stderr);
}

static void hook_report_peak() {
    fprintf(stderr, "alloc-hook: peak %ld bytes\n", hook_peak_bytes);
}

__attribute__((constructor)) static void hook_from_environment() {
    const char* at = getenv("VELTRIX2_TEST_FAIL_AT");
    if (at != nullptr) {
        int phase = -1;
        long k = 0;
        char end = '\0';
        if (sscanf(at, "%d:%ld%c", &phase, &k, &end) != 2 || phase < 0 || phase >= HOOK_PHASES ||
            k < 1) {
            fprintf(stderr, "alloc-hook: VELTRIX2_TEST_FAIL_AT is PHASE:K, not '%s'\n", at);
            exit(2);
        }
        hook_fail_phase = phase;
        hook_fail_in_phase = k;
    }
    const char* size = getenv("VELTRIX2_TEST_FAIL_SIZE");
    if (size != nullptr) {
        hook_fail_size = (size_t)atol(size);
    }
    if (getenv("VELTRIX2_TEST_COUNT") != nullptr) {
        atexit(hook_report);
    }
    if (getenv("VELTRIX2_TEST_PEAK") != nullptr) {
        atexit(hook_report_peak);
    }
}
