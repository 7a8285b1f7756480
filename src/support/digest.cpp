// FNV-1a, one byte at a time, over values taken least significant byte
// first; a double is taken by its bit pattern.
#include "support/digest.h"

#include <string.h>

static const uint64_t DIGEST_PRIME = 1099511628211ull;

uint64_t digest_u64(uint64_t h, uint64_t value) {
    for (int byte = 0; byte < 8; byte++) {
        h ^= (value >> (8 * byte)) & 0xffu;
        h *= DIGEST_PRIME;
    }
    return h;
}

uint64_t digest_doubles(uint64_t h, const double* values, int n) {
    for (int i = 0; i < n; i++) {
        uint64_t u;
        memcpy(&u, &values[i], sizeof u);
        h = digest_u64(h, u);
    }
    return h;
}
