#pragma once

#include "check/answers.h"
#include "measure/kernel.h"
#include "measure/sizes.h"

// The run's check of its own answers, at the sizes that have known answers
// (the default and the large ones; other sizes pass unchecked).
//
// After each kernel's measurement, check_timed reads what the timed work
// left: the outputs of the sparse product and of LU do not depend on the
// number of cycles, so they must be the known ones bit for bit; the FFT's and
// SOR's data must be finite, and the FFT's within a bound of its input that
// grows with the forward-inverse pairs it went through. After all the
// measurements, check_run builds every kernel's problem again through its
// description on a fresh generator from SHARED_SEED in the run order (so the
// inputs are the measurements' inputs by construction), runs the fixed work
// (Kernel::check_cycles) of each kernel not yet judged, and compares its
// outputs with the known ones. SOR, Monte Carlo, the sparse product and LU
// call no library function, so every correct build computes their bits: any
// difference is a wrong answer. The FFT takes the C library's sine: the check
// evaluates it at every argument the transforms use and compares it with
// correctly rounded values; when they are all equal the FFT must give the
// known bits, otherwise its outputs are judged by projections within a
// bound that the sine's difference sets (check/sine.cpp).

enum CheckVerdict {
    CHECK_SAME = 0,      // the known bits
    CHECK_ROUNDING = 1,  // the FFT only: not the known bits, as this C library's
                         // sine differs from the correctly rounded one, and
                         // within the bound that difference sets
    CHECK_WRONG = 2,     // a wrong answer
    CHECK_UNCHECKED = 3, // not judged (yet): no known answers at these sizes,
                         // or the fixed work is still to come
};

// Checks what the timed work of KERNELS[k] left in problem (built at sizes
// *s and measured, not yet released). The FFT's input is drawn again from a
// fresh generator, value by value beside the outputs: no second copy of the
// problem is held. Returns CHECK_WRONG after one line on
// standard error naming the kernel and what is wrong, CHECK_SAME when the
// outputs were found to be the known ones (the kernels whose outputs do not
// depend on the cycles), and CHECK_UNCHECKED otherwise. Ends the process with
// status 1 if memory runs out.
CheckVerdict check_timed(const ProblemSizes* s, int k, void* problem);

// The check after the measurements at sizes *s of the kernels in `selected`
// (bit k for KERNELS[k]). On entry verdicts[k] is what check_timed returned
// for KERNELS[k], or CHECK_UNCHECKED; kernels already judged keep their
// verdict, every other selected one is judged by its fixed work, and the
// others stay CHECK_UNCHECKED. Writes one line on standard error per wrong
// kernel. When this C library's sine differs from the correctly rounded one,
// the warning that says so (without "veltrix2: warning: ") goes to
// sine_warning (at most sine_warning_size bytes; "" when there is none), or
// with a null sine_warning to standard error. Returns true when any kernel
// is wrong. Holds one kernel's data at a time; ends the process with status
// 1 if memory runs out.
bool check_run(const ProblemSizes* s, unsigned selected, CheckVerdict* verdicts,
               char* sine_warning = nullptr, int sine_warning_size = 0);

// The fixed work of KERNELS[k] at sizes *s on its run's inputs, judged
// against known (the kernel's known answers) as check_run judges it, the
// line for a wrong answer written to standard error. For the tests.
CheckVerdict check_fixed(const ProblemSizes* s, int k, const CheckKnown* known);
