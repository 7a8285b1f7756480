#pragma once

// A test-only hook around malloc and free, linked in with
// -Wl,--wrap: it counts the calls made from statically linked code (the
// library and the tests, not the C++ runtime) and can make one call fail.

// Makes the k-th allocation from now fail (k >= 1); 0 disarms the hook.
void alloc_fail_at(long k);

// Blocks allocated and not yet freed through the hook.
long alloc_live();

// Bytes held by the blocks allocated and not yet freed through the hook,
// each counted as malloc_usable_size gives it.
long alloc_bytes();

// The most alloc_bytes() reached since the program started or since the last
// alloc_reset_peak(), which sets it to alloc_bytes().
long alloc_peak_bytes();
void alloc_reset_peak();
