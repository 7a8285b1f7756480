// The wrapped allocators. A program linked with this file also reads
// VELTRIX2_TEST_FAIL_AT at start-up, so a whole benchmark run can be made to
// meet a failure at any one of its allocations, and VELTRIX2_TEST_FAIL_SIZE,
// to fail the first allocation of exactly that many bytes wherever it falls.
// With VELTRIX2_TEST_PEAK set it reports at exit the most bytes it held at
// once. A block that the C library allocated and the program frees (the
// buffer of open_memstream) is subtracted without having been added: a few
// hundred bytes, after the measurements.
#include "alloc_hook.h"

#include <malloc.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" {
void* __real_malloc(size_t size);
void __real_free(void* p);
}

static long hook_calls = 0;
static long hook_fail_at = 0;
static long hook_live = 0;
static long hook_bytes = 0;
static long hook_peak_bytes = 0;
static size_t hook_fail_size = 0;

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
static bool hook_fails() {
    hook_calls++;
    return hook_fail_at > 0 && hook_calls == hook_fail_at;
}

extern "C" void* __wrap_malloc(size_t size) {
    if (hook_fails()) {
        return nullptr;
    }
    if (hook_fail_size != 0 && size == hook_fail_size) {
        hook_fail_size = 0;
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

__attribute__((constructor)) static void hook_from_environment() {
    const char* k = getenv("VELTRIX2_TEST_FAIL_AT");
    if (k != nullptr) {
        alloc_fail_at(atol(k));
    }
    const char* size = getenv("VELTRIX2_TEST_FAIL_SIZE");
    if (size != nullptr) {
        hook_fail_size = (size_t)atol(size);
    }
}

static void hook_report() {
    fprintf(stderr, "alloc-hook: %ld allocations\n", hook_calls);
}

// VELTRIX2_TEST_COUNT set: the number of allocations is reported at exit.
__attribute__((constructor)) static void hook_count_from_environment() {
    if (getenv("VELTRIX2_TEST_COUNT") != nullptr) {
        atexit(hook_report);
    }
}

static void hook_report_peak() {
    fprintf(stderr, "alloc-hook: peak %ld bytes\n", hook_peak_bytes);
}

// VELTRIX2_TEST_PEAK set: the most bytes held at once is reported at exit.
__attribute__((constructor)) static void hook_peak_from_environment() {
    if (getenv("VELTRIX2_TEST_PEAK") != nullptr) {
        atexit(hook_report_peak);
    }
}
