#pragma once

// Allocation of the numeric arrays, all from one place.

// Allocates n doubles (n >= 0), not initialised. Returns null on failure or
// for n < 0. The caller releases the array with free.
double* memory_new_doubles(int n);

// Allocates n ints (n >= 0), not initialised; null on failure or for n < 0.
// The caller releases the array with free.
int* memory_new_ints(int n);
