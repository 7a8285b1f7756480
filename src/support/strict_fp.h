#pragma once

// Every kernel's results are pinned to the bit: each operation must round to
// double, in program order. Builds that would break this do not compile.

#include <float.h>

#ifdef __FAST_MATH__
#error "value-changing floating-point optimisation is on: build without -ffast-math or -Ofast"
#endif

static_assert(FLT_EVAL_METHOD == 0, "intermediate results must be rounded to double");
