#pragma once

#include "measure/kernel.h"

#include <stdint.h>

// The run's check of its own answers. After the measurements it builds each
// kernel's problem again through the kernel's description, on a fresh
// generator from SHARED_SEED in the run order (so the inputs are the
// measurements' inputs by construction), runs the kernel's fixed work
// (Kernel::check_cycles) and compares the outputs with answers built into
// the program, known for the default and the large sizes.

constexpr int CHECK_SUMMARIES = 4;

// What one kernel's fixed work gave.
struct CheckResult {
    uint64_t digest;                 // FNV-1a over the bits of every output double
    uint64_t exact;                  // FNV-1a over the integer outputs (LU pivots,
                                     // Monte Carlo inside count); 0 where none
    double summary[CHECK_SUMMARIES]; // the sum of the outputs, the first, the
                                     // middle and the last output
};

// Agreement within this relative difference (of max(|expected|, 1)) is
// agreement to rounding.
constexpr double CHECK_TOLERANCE = 1e-9;

enum CheckVerdict {
    CHECK_SAME = 0,      // the digests match: the same bits
    CHECK_ROUNDING = 1,  // digest differs; exact part and summaries agree
    CHECK_WRONG = 2,     // anything else
    CHECK_UNCHECKED = 3, // no known answers at these sizes
};

// What the outputs of a problem give: their digests and summaries.
void check_digest(void* problem, const Kernel* k, CheckResult* out);

// Runs KERNELS[k]'s fixed work on inputs built at sizes *s and writes what
// it gave to *out. The problems of the kernels before it are built and
// released first. Holds one kernel's data at a time; ends the process with
// status 1 if memory runs out.
void check_compute(const ProblemSizes* s, int k, CheckResult* out);

// The known answers for sizes *s (KERNEL_COUNT of them, in the run order),
// or null for sizes that have none (only the default and the large ones do).
const CheckResult* check_known(const ProblemSizes* s);

// Compares computed with expected. For CHECK_WRONG, *which is the summary
// that differs most, or -1 when the exact part differs.
CheckVerdict check_compare(const CheckResult* expected, const CheckResult* computed, int* which);

// The name of summary i, for messages ("sum of the outputs", ...).
const char* check_summary_name(int i);

// The whole check at sizes *s: computes and compares every kernel and
// writes verdicts[k] for KERNELS[k]. Writes one line on standard error for
// the kernels that agree only to rounding and one per wrong kernel with the
// expected and the computed value. Returns true when any kernel is wrong.
// Sizes without known answers pass unchecked.
bool check_run(const ProblemSizes* s, CheckVerdict* verdicts);
