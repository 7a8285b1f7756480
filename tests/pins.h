#pragma once

#include <stdint.h>

// Bit patterns of doubles, for pinning results exactly.

// The 64 bits of v.
uint64_t bits_of(double v);

// FNV-1a over the bit patterns of values[0 .. n-1], in order.
uint64_t bits_hash(const double* values, int n);
