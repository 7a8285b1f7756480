// A stand-in for the C library's realloc, preloaded into the benchmark by
// the tests of the record: the C library's own memory streams grow and
// close through it (a stream's buffer is shrunk by realloc when it is
// closed, and glibc then gives a null buffer and no error when that fails).
//   VELTRIX2_TEST_FAIL_REALLOC=N   the N-th call (from 1) returns null
//   VELTRIX2_TEST_COUNT_REALLOC    set: at exit, "realloc-hook: N calls" on
//                                  standard error
#include <atomic>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static std::atomic<long> hook_calls{0};
static long hook_fail_at = 0;

extern "C" void* realloc(void* p, size_t size) { // NOLINT(readability-inconsistent-declaration-parameter-name)
    typedef void* (*ReallocFn)(void*, size_t);
    static ReallocFn real = (ReallocFn)dlsym(RTLD_NEXT, "realloc");
    if (++hook_calls == hook_fail_at) {
        return nullptr;
    }
    return real(p, size);
}

static void hook_report() {
    char text[64];
    int length = snprintf(text, sizeof text, "realloc-hook: %ld calls\n", hook_calls.load());
    ssize_t ignored = write(STDERR_FILENO, text, (size_t)length);
    (void)ignored;
}

__attribute__((constructor)) static void hook_from_environment() {
    const char* at = getenv("VELTRIX2_TEST_FAIL_REALLOC");
    if (at != nullptr) {
        hook_fail_at = atol(at);
    }
    if (getenv("VELTRIX2_TEST_COUNT_REALLOC") != nullptr) {
        atexit(hook_report);
    }
}
