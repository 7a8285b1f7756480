#pragma once

// Allocation of the numeric arrays. Every array comes from one place so that
// rows and vectors share an alignment that suits the widest vector unit.

// Allocates n doubles (n >= 0) aligned to MEMORY_ALIGNMENT bytes, not
// initialised. Returns null on failure or for n < 0. The caller releases the
// array with free.
double* memory_new_doubles(int n);

// Allocates n ints (n >= 0), not initialised; null on failure or for n < 0.
// The caller releases the array with free.
int* memory_new_ints(int n);

constexpr int MEMORY_ALIGNMENT = 64;
