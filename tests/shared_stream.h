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
