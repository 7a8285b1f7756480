#pragma once

#include "measure/sizes.h"
#include "support/random.h"

#include <stdint.h>
#include <stdio.h>

// What a kernel is, once: its name, how its problem is built from the sizes
// and a generator, the work that is timed, its operation count, its outputs
// and the release of its data. The run, the check and the sweep all go
// through these descriptions, so a kernel's inputs are built in one place.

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

struct Kernel {
    // The name as the report and the progress show it ("Sparse matmult").
    const char* name;
    // One word for benchmark names ("Sparse").
    const char* word;
    // Builds the problem for sizes *s, drawing its inputs from r in the
    // kernel's order. Sizes the kernel cannot serve, or memory that runs out,
    // end the process with status 1 (with a line on standard error, except
    // for LU, whose allocation failures end it silently). Release with
    // release().
    void* (*build)(const ProblemSizes* s, RandomStream* r);
    // The timed work of one attempt: cycles repetitions, or cycles as the
    // iteration or sample count. Ends with a barrier on the outputs, so none
    // of it can be optimised away.
    void (*work)(void* problem, int cycles);
    // The operations of an attempt of `cycles` at sizes *s, from the
    // kernel's formula.
    double (*flops)(const ProblemSizes* s, int cycles);
    // The working set in bytes at sizes *s.
    double (*bytes)(const ProblemSizes* s);
    // The outputs of the last work (derived outputs are completed here,
    // outside the timed region).
    void (*outputs)(void* problem, KernelOutputs* out);
    // Releases everything build() allocated; null is accepted.
    void (*release)(void* problem);
    // The report line for `rate` at sizes *s, in the report's exact format.
    void (*print_line)(FILE* out, double rate, const ProblemSizes* s);
    // Diagnostic lines that follow the kernel's measurement on standard
    // output (the FFT's two stopwatch lines), or null for none.
    void (*print_diagnostics)(FILE* out, const Measurement* m, const ProblemSizes* s);
    // The size as the report shows it ("N=1024", "100 x 100"; "" when the
    // report shows none), written to text (at most size bytes).
    void (*size_text)(const ProblemSizes* s, char* text, int size);
    // The kernel's benchmark arguments at sizes *s (at most 2), and their
    // number; set_args() is the inverse: it sets the kernel's sizes in *s
    // from args and returns the cycles of one benchmark iteration.
    int (*args)(const ProblemSizes* s, long* args);
    int (*set_args)(ProblemSizes* s, const long* args);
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
    // True when the work takes the C library's sine (the FFT's twiddles),
    // whose last bits may differ between libraries: the one kernel whose
    // outputs the check may accept without the known bits.
    bool uses_sine;
};

constexpr int KERNEL_COUNT = 5;

// The five kernels in the run order: FFT, SOR, Monte Carlo, sparse, LU.
extern const Kernel* const KERNELS[KERNEL_COUNT];

// Each kernel's description, for the measurements by name.
extern const Kernel KERNEL_FFT;
extern const Kernel KERNEL_SOR;
extern const Kernel KERNEL_MONTECARLO;
extern const Kernel KERNEL_SPARSE;
extern const Kernel KERNEL_LU;

// Monte Carlo's samples in one unit of fixed work: the check's estimate and
// one benchmark iteration at the report's sizes.
constexpr int KERNEL_MONTECARLO_SAMPLES = 1 << 20;

// Writes the names of the kernels whose bit is set in mask (bit k for
// KERNELS[k]) to text, joined by ", ", at most size bytes.
void kernel_join_names(unsigned mask, char* text, int size);
