#pragma once

#include "measure/kernel.h"
#include "measure/sizes.h"

#include <stdint.h>

// The known answers: what every correct build computes in the check's fixed
// work (Kernel::check_cycles on the run's inputs), at the default and at the
// large sizes. The outputs are compared in blocks: each row of a kernel's
// outputs in pieces of at most CHECK_BLOCK doubles (a matrix's rows whole, a
// vector 1024 doubles at a time), each block with its own digest, so that a
// difference can be placed.

constexpr int CHECK_BLOCK = 1024;

// The FFT's outputs are also known by this many projections on fixed signs
// (check_project), for its rounding path.
constexpr int CHECK_PROJECTIONS = 4;

// What a correct build computes for one kernel.
struct CheckKnown {
    uint64_t digest;        // FNV-1a over every output double, row by row
    uint64_t exact;         // FNV-1a over the integer outputs; 0 where none
    const uint64_t* blocks; // each block's FNV-1a digest, in output order
    int block_count;
    const int* ints; // the integer outputs (LU pivots, Monte Carlo's count of
                     // points inside), or null
    int int_count;
    double projections[CHECK_PROJECTIONS]; // the FFT's; 0 for the others
};

// The known answers at both size sets, in the run order: FFT, SOR, Monte
// Carlo, sparse, LU.
extern const CheckKnown CHECK_KNOWN_DEFAULT[KERNEL_COUNT];
extern const CheckKnown CHECK_KNOWN_LARGE[KERNEL_COUNT];

// The known answers for sizes *s (KERNEL_COUNT of them, in the run order),
// or null for sizes that have none (only the default and the large ones do).
const CheckKnown* check_known(const ProblemSizes* s);
