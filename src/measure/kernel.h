#pragma once

#include "measure/kernel_table.h"
#include "measure/sizes.h"
#include "support/random.h"
#include "timing/conditions.h"

#include <stdint.h>
#include <stdio.h>

// What a kernel is, once: its names, its sizes and their two sets, how its
// problem is built from the sizes and a generator, the work that is timed,
// its operation count, its outputs, its diagnostics and the release of its
// data. The run, the check, the report, the record and the sweep all go
// through these descriptions, so a kernel's inputs are built in one place.
// Every function of a description takes the kernel's own sizes, `size`:
// its Kernel::size_count values, in the order of Kernel::size_keys.

// A kernel's outputs as rows of doubles (a RowMatrix, or one row holding a
// whole vector) and, for kernels that have them, integer outputs. The
// pointers are the problem's own and valid until it is released.
struct KernelOutputs {
    const double* const* rows; // row_count rows of row_length doubles
    int row_count;
    int row_length;
    const int* ints; // int_count integer outputs (LU pivots), or null
    int int_count;
    // The FFT: the forward-inverse pairs the data went through since the
    // problem was built, each returning them to the input to rounding (the
    // data are never redrawn). 0 for the other kernels.
    long round_trips;
};

// What one measurement measured: its final attempt.
struct Measurement {
    double rate;         // Mflops: flops / seconds * 1.0e-6
    int cycles;          // cycles of the final attempt
    double seconds;      // processor seconds of the final attempt
    double wall_seconds; // wall-clock seconds of the final attempt
    double flops;        // operations of the final attempt
    double bytes;        // the kernel's working set at the sizes measured
    Conditions conditions; // what the system showed around the final attempt
};

// A size sweep over a kernel's benchmark arguments (see Kernel::args):
// first, then each step times factor, while the first argument is at most
// last. A factor of 0 steps the first argument by 3 and 10/3 in turn
// (1000, 3000, 10000, ...) with the second kept at `ratio` times the first.
struct KernelSweep {
    long first[2];
    long last;
    long factor;
    long ratio;
};

// The diagnostic lines a kernel's measurement gives (the FFT's two
// stopwatch lines), without their newlines.
constexpr int KERNEL_DIAGNOSTICS_MAX = 2;
struct KernelDiagnostics {
    int count;
    char lines[KERNEL_DIAGNOSTICS_MAX][192];
};

struct Kernel {
    // The name as the report, the record and the progress show it
    // ("Sparse matmult").
    const char* name;
    // One word for benchmark names and for --kernel ("Sparse").
    const char* word;
    // What opens its report line, padded there to 16 characters
    // ("MonteCarlo:").
    const char* label;
    // What it computes, for the help ("sparse matrix-vector product").
    const char* description;
    // Its sizes: how many (0 to KERNEL_SIZES_MAX), the record's key of
    // each, and their values in each size set (SizeSet).
    int size_count;
    const char* size_keys[KERNEL_SIZES_MAX];
    int sizes[SIZE_SET_COUNT][KERNEL_SIZES_MAX];
    // Builds the problem for sizes `size`, drawing its inputs from r in the
    // kernel's order. Sizes the kernel cannot serve, or memory that runs out,
    // end the process with status 1 (with a line on standard error, except
    // for LU, whose allocation failures end it silently). Release with
    // release().
    void* (*build)(const int* size, RandomStream* r);
    // The timed work of one attempt: cycles repetitions, or cycles as the
    // iteration or sample count. Ends with a barrier on the outputs, so none
    // of it can be optimised away.
    void (*work)(void* problem, int cycles);
    // The operations of an attempt of `cycles` at sizes `size`, from the
    // kernel's formula.
    double (*flops)(const int* size, int cycles);
    // The working set in bytes at sizes `size`.
    double (*bytes)(const int* size);
    // The outputs of the last work (derived outputs are completed here,
    // outside the timed region).
    void (*outputs)(void* problem, KernelOutputs* out);
    // Releases everything build() allocated; null is accepted.
    void (*release)(void* problem);
    // The diagnostic lines that follow the kernel's measurement m on
    // standard output and go into the record, or null for none.
    void (*diagnostics)(const Measurement* m, const int* size, KernelDiagnostics* out);
    // The record's key of those lines ("fft_diagnostics"), or null.
    const char* diagnostics_key;
    // The size as the report shows it ("N=1024", "100 x 100"; "" when the
    // report shows none), written to text (at most length bytes).
    void (*size_text)(const int* size, char* text, int length);
    // The kernel's benchmark arguments at sizes `size` (at most 2), and
    // their number; set_args() is the inverse: it sets the kernel's sizes
    // from args and returns the cycles of one benchmark iteration.
    int (*args)(const int* size, long* args);
    int (*set_args)(int* size, const long* args);
    // The sizes of the size sweep, from working sets in the first cache
    // level to ones larger than most last-level caches.
    KernelSweep sweep;
    // The cycles of the check's fixed work at the report's sizes.
    int check_cycles;
    // True when running out of memory ends the kernel's measurement with no
    // message (LU's documented behaviour).
    bool silent_out_of_memory;
    // True when every cycle recomputes the outputs from inputs it leaves as
    // they were (the sparse product, LU): the outputs after any attempt are
    // those of a single cycle, the check's fixed work.
    bool repeats_outputs;
    // For work that takes the C library's sine (the FFT's twiddles), whose
    // last bits may differ between libraries: the transform length at sizes
    // `size` whose arguments the check evaluates. Null for the others; the
    // kernel with one is the one whose outputs the check may accept without
    // the known bits.
    int (*sine_points)(const int* size);
};

// The kernels in the run order (kernel_table.h).
extern const Kernel* const KERNELS[KERNEL_COUNT];

// Each kernel's description, for its own tests and measurement by name.
#define KERNEL_TABLE_DECLARE(description) extern const Kernel description;
KERNEL_TABLE(KERNEL_TABLE_DECLARE)
#undef KERNEL_TABLE_DECLARE

// KERNELS[k]'s sizes in *s.
inline const int* kernel_sizes(const ProblemSizes* s, int k) {
    return s->of[k];
}

// A set of kernels: bit k for KERNELS[k]. KERNEL_ALL is every kernel.
constexpr unsigned KERNEL_ALL = (1u << KERNEL_COUNT) - 1u;
static_assert(KERNEL_COUNT < 32, "a set of kernels is one unsigned");

// Why a list of kernel words was refused.
enum KernelWordsFault {
    KERNEL_WORDS_OK = 0,
    KERNEL_WORDS_EMPTY = 1,    // no word at all, or an empty one between commas
    KERNEL_WORDS_UNKNOWN = 2,  // a word that names no kernel (case matters)
    KERNEL_WORDS_REPEATED = 3, // a kernel named twice
};

// Reads comma-separated kernel words (Kernel::word, exactly) into
// *selected. On a fault, *selected is 0 and the offending word is copied
// to word (at most length bytes; "" for an empty list).
KernelWordsFault kernel_select(const char* words, unsigned* selected, char* word, int length);

// Writes the names of the kernels whose bit is set in mask (bit k for
// KERNELS[k]) to text, joined by ", ", at most size bytes.
void kernel_join_names(unsigned mask, char* text, int size);
