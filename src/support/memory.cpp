// Arrays come from malloc. Rows and vectors aligned to 64 bytes (with
// posix_memalign) measured slower on this benchmark, by about a quarter for
// the LU update at 1000 x 1000 and for the sparse product, so no alignment
// beyond malloc's is asked for. A request for zero elements still allocates
// one, so a null result always means failure.
#include "support/memory.h"

#include <stdlib.h>

static void* memory_array(int count, size_t size) {
    if (count < 0) {
        return nullptr;
    }
    return malloc((count == 0 ? 1 : (size_t)count) * size);
}

double* memory_new_doubles(int n) {
    return (double*)memory_array(n, sizeof(double));
}

int* memory_new_ints(int n) {
    return (int*)memory_array(n, sizeof(int));
}
