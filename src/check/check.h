#pragma once

#include "measure/measure.h"

#include <stdint.h>

// The run's check of its own answers. After the measurements it replays the
// inputs (a new generator from SHARED_SEED, drawn in the measurements' order
// and amounts), runs each kernel a fixed amount at the run's sizes and
// compares the outputs with answers built into the program, known for the
// default and the large sizes.

enum CheckKernel {
    CHECK_FFT,
    CHECK_SOR,
    CHECK_MONTECARLO,
    CHECK_SPARSE,
    CHECK_LU,
    CHECK_KERNELS, // the number of kernels
};

// The fixed work: one forward and one inverse transform, CHECK_SOR_SWEEPS
// sweeps, one estimate from CHECK_MONTECARLO_SAMPLES points, one product,
// one copy and factorisation.
constexpr int CHECK_SOR_SWEEPS = 5;
constexpr int CHECK_MONTECARLO_SAMPLES = 1 << 20;

constexpr int CHECK_SUMMARIES = 4;

// What one kernel's fixed work gave.
struct CheckResult {
    uint64_t digest;                 // FNV-1a over the bits of every output double
    uint64_t exact;                  // FNV-1a over the integer outputs (LU pivots,
                                     // Monte Carlo inside count); 0 where none
    double summary[CHECK_SUMMARIES]; // sums, norms and chosen elements
};

// Agreement within this relative difference (of max(|expected|, 1)) is
// agreement to rounding.
constexpr double CHECK_TOLERANCE = 1e-9;

enum CheckVerdict {
    CHECK_SAME = 0,     // the digests match: the same bits
    CHECK_ROUNDING = 1, // digest differs; exact part and summaries agree
    CHECK_WRONG = 2,    // anything else
};

// Runs kernel k's fixed work on inputs replayed at sizes *s and writes what
// it gave to *out. The inputs of the kernels before k are drawn and dropped.
// Holds one kernel's data at a time; ends the process with status 1 and a
// line on standard error if memory runs out.
void check_compute(const ProblemSizes* s, CheckKernel k, CheckResult* out);

// The known answers for sizes *s (CHECK_KERNELS of them, in the run order),
// or null for sizes that have none (only the default and the large ones do).
const CheckResult* check_known(const ProblemSizes* s);

// Compares computed with expected. For CHECK_WRONG, *which is the summary
// that differs most, or -1 when the exact part differs.
CheckVerdict check_compare(const CheckResult* expected, const CheckResult* computed, int* which);

// The name of summary i of kernel k, for messages ("sum", "X[0] real", ...).
const char* check_summary_name(CheckKernel k, int i);

// The whole check at sizes *s: computes and compares every kernel. Writes
// one line on standard error for the kernels that agree only to rounding
// and one per wrong kernel with the expected and the computed value. Returns
// 1 when any kernel is wrong, else 0. Sizes without known answers pass
// unchecked. names[k] names kernel k in the messages.
int check_run(const ProblemSizes* s, const char* const* names);
