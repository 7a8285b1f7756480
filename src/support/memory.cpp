// Arrays are allocated with posix_memalign so that each starts on a cache
// line (and on an AVX-512 vector); the result is an ordinary heap block that
// free releases. A request for zero elements still allocates one, so a null
// result always means failure.
#include "support/memory.h"

#include <stdlib.h>

static void* memory_aligned(int count, size_t size) {
    if (count < 0) {
        return nullptr;
    }
    size_t bytes = (count == 0 ? 1 : (size_t)count) * size;
    void* p = nullptr;
    if (posix_memalign(&p, MEMORY_ALIGNMENT, bytes) != 0) {
        return nullptr;
    }
    return p;
}

double* memory_new_doubles(int n) {
    return (double*)memory_aligned(n, sizeof(double));
}

int* memory_new_ints(int n) {
    return (int*)memory_aligned(n, sizeof(int));
}
