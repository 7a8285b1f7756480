// Each repetition builds every problem again from a generator started
// afresh, so every repetition measures the same data; a problem lives only
// while its kernel is measured, and its timed outputs are checked before it
// is released. The check of the fixed work runs once, after the last
// repetition.
#include "harness/runs.h"

#include "harness/statistics.h"
#include "measure/measure.h"
#include "support/fatal.h"
#include "support/random.h"

#include <stdlib.h>

void runs_measure(const Options* o, unsigned selected, RandomStream** shared, Watch* watch,
                  KernelRuns* out) {
    const ProblemSizes* s = sizes_of_set(o->size_set);
    out->selected = selected;
    out->repeat = o->repeat;
    // The kernels after the last selected one draw nothing that matters.
    int end = 0;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        end = (selected & (1u << k)) != 0 ? k + 1 : end;
    }
    for (CheckVerdict& v : out->verdicts) {
        v = CHECK_UNCHECKED;
    }
    out->samples = (Measurement*)calloc((size_t)o->repeat * KERNEL_COUNT, sizeof(Measurement));
    if (out->samples == nullptr) {
        fatal_no_memory("the repetitions");
    }
    for (int rep = 0; rep < o->repeat; rep++) {
        if (rep > 0) {
            random_delete(*shared);
            *shared = random_new(SHARED_SEED);
            if (*shared == nullptr) {
                fatal_no_memory("the shared generator");
            }
        }
        for (int k = 0; k < end; k++) {
            const Kernel* kernel = KERNELS[k];
            if ((selected & (1u << k)) == 0) {
                kernel->release(kernel->build(kernel_sizes(s, k), *shared));
                continue;
            }
            int first = rep == 0 ? 1 : out->samples[k].cycles;
            if (watch != nullptr) {
                watch_kernel(watch, k);
            }
            const int* size = kernel_sizes(s, k);
            void* problem = kernel->build(size, *shared);
            out->samples[rep * KERNEL_COUNT + k] = measure_problem(
                kernel, problem, size, o->min_time, first, watch != nullptr ? &watch->loop : nullptr);
            // The timed work's own outputs, checked where that is cheap; a
            // wrong answer in any repetition stands.
            CheckVerdict timed = check_timed(s, k, problem);
            if (out->verdicts[k] != CHECK_WRONG) {
                out->verdicts[k] = timed;
            }
            kernel->release(problem);
        }
    }
    statistics_medians(out->samples, o->repeat, selected, out->medians, out->representative);
    if (watch != nullptr) {
        watch_step(watch, "checking the answers");
    }
    // Kernels the timed check settled keep their verdict; the others run
    // their fixed work.
    out->wrong = check_run(s, selected, out->verdicts, out->sine_warning,
                           (int)sizeof out->sine_warning);
    if (watch != nullptr) {
        watch_erase(watch);
    }
}

void runs_release(KernelRuns* runs) {
    free(runs->samples);
    runs->samples = nullptr;
}
