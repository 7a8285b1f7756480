#pragma once

#include "measure/kernel.h"

struct RandomStream;

// The shared stream as a kernel's measurement receives it.

// A generator seeded like the benchmark's shared one, advanced past `draws`
// values.
RandomStream* shared_stream_after(long draws);

// A generator seeded like the benchmark's shared one, as kernel k receives
// it in a run at sizes *s: the problems of the kernels before k in the run
// order have been built from it (and released).
RandomStream* shared_stream_for(const Kernel* k, const ProblemSizes* s);

// The index of k in KERNELS.
int kernel_index(const Kernel* k);

// k's own sizes in *s.
const int* sizes_of(const ProblemSizes* s, const Kernel* k);
int* sizes_of(ProblemSizes* s, const Kernel* k);

// The points inside the quarter circle (x*x + y*y <= 1.0, x drawn before y)
// among the first `samples` pairs of a generator seeded with 113, Monte
// Carlo's seed written out: the kernel's count, made here draw by draw.
int points_inside(int samples);
