/*
 * Doubles are taken as raw bits, so 0.0 and -0.0 differ.
 */
#include "pins.h"

#include <string.h>

uint64_t bits_of(double v) {
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    return u;
}

uint64_t bits_hash(const double* values, int n) {
    uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < n; i++) {
        uint64_t u = bits_of(values[i]);
        for (int byte = 0; byte < 8; byte++) {
            // Shifting takes the low byte first, whatever the machine's byte order.
            h ^= (u >> (8 * byte)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}
