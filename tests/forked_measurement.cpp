/*
 * Runs one kernel measurement in a forked child, passing the caller's setup, check and context
 * through a single struct because the child's entry point takes just one pointer.
 */
#include "forked_measurement.h"

#include "measure/measure.h"
#include "shared_stream.h"
#include "support/random.h"

struct Forked {
    const Kernel* kernel;
    MeasureSetup setup;
    MeasureCheck check;
    void* ctx;
};

static int forked_measurement(void* ctx) {
    Forked* f = (Forked*)ctx;
    RandomStream* shared = random_new(SHARED_SEED);
    if (f->setup != nullptr) {
        f->setup(f->ctx);
    }
    Measurement m = measure_kernel(f->kernel, sizes_of(&SIZES_DEFAULT, f->kernel), 0.0, shared, nullptr);
    // The check has to run before the stream is deleted, since it receives that stream.
    int status = f->check == nullptr ? 0 : f->check(shared, &m, f->ctx);
    random_delete(shared);
    return status;
}

ProgramRun fork_measurement(const Kernel* k, MeasureSetup setup, MeasureCheck check, void* ctx) {
    Forked f = {k, setup, check, ctx};
    return run_forked(forked_measurement, &f);
}
