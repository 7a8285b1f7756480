#pragma once

#include "measure/kernel.h"
#include "measure/sizes.h"
#include "support/random.h"
#include "timing/loop.h"

// Measuring a kernel: its problem built from the shared generator, its work
// timed with the shared measurement loop until one attempt lasts min_time
// seconds, and what the final attempt measured.

// Times k's work on problem (built by k->build at sizes `size`), the first
// attempt with first_cycles cycles (1 for a new measurement), and returns
// what the final attempt measured. watch, when not null, sees every attempt.
// The problem is left as the final attempt left it.
Measurement measure_problem(const Kernel* k, void* problem, const int* size, double min_time,
                            int first_cycles, const LoopWatch* watch);

// Builds k's problem at sizes `size` from shared, measures it (as
// measure_problem) and releases it. Each kernel's measurement by name
// (measure_fft, ..., declared with its kernel) is a use of this.
Measurement measure_kernel(const Kernel* k, const int* size, double min_time,
                           RandomStream* shared, const LoopWatch* watch);

// The causes that disturbed m (CONDITIONS_* bits, 0 for none): the rule of
// conditions_disturbed over m's conditions, its working set and its wall
// time. A worker's sample carries its conditions, so the parent counts
// disturbed samples with this too.
unsigned measure_disturbed(const Measurement* m);
