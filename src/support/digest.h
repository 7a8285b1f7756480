#pragma once

#include <stdint.h>

// FNV-1a digests of results, for comparing outputs bit for bit. Each value
// is taken as 64 bits, least significant byte first, so a digest is the same
// on every platform.

constexpr uint64_t DIGEST_START = 14695981039346656037ull;

// h extended by the 8 bytes of value.
uint64_t digest_u64(uint64_t h, uint64_t value);

// h extended by the bit patterns of values[0 .. n-1], in order (n >= 0).
uint64_t digest_doubles(uint64_t h, const double* values, int n);
