#pragma once

#include "measure/kernel_table.h"

// The problem sizes of a run and the seed of the generator that every
// measurement draws its input from. Each kernel owns its sizes: their
// number, their meaning and their two sets are in its description
// (Kernel::sizes); a ProblemSizes holds every kernel's, in the run order.

constexpr int SHARED_SEED = 101010;

// The most sizes a kernel has (the sparse product: order and nonzeros).
constexpr int KERNEL_SIZES_MAX = 2;

// The size sets the report knows: the default one and the one "-large"
// selects.
enum SizeSet {
    SIZE_SET_DEFAULT = 0,
    SIZE_SET_LARGE = 1,
};
constexpr int SIZE_SET_COUNT = 2;

// The problem sizes of one run: of[k] holds KERNELS[k]'s sizes (unused
// places are 0).
struct ProblemSizes {
    int of[KERNEL_COUNT][KERNEL_SIZES_MAX];

    bool operator==(const ProblemSizes&) const = default;
};

// The default sizes, and those selected by "-large", from the kernels'
// descriptions. They are set before main runs (the descriptions are
// constants); no initialiser of another file may read them.
extern const ProblemSizes SIZES_DEFAULT;
extern const ProblemSizes SIZES_LARGE;

// The sizes of set `set` (SIZES_DEFAULT or SIZES_LARGE).
const ProblemSizes* sizes_of_set(SizeSet set);
