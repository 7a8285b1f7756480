/*
 * Runs one measurement picked by an enum value, in this process or in a forked child. For a child,
 * the arguments travel in a Forked on the caller's stack, which forked_measurement gets back
 * through an untyped pointer. The fork copies that memory, so what a callback writes to ordinary
 * memory stays in the child.
 */
#include "measure_by_name.h"

#include "measure/measure.h"
#include "support/random.h"

const char* routine_name(MeasureRoutine routine) {
    // Indexed by the enum's value, so the order must be MeasureRoutine's.
    static const char* const NAMES[] = {"FFT", "SOR", "MonteCarlo", "Sparse", "LU"};
    return NAMES[routine];
}

double run_measurement(MeasureRoutine routine, RandomStream* shared) {
    const ProblemSizes& s = SIZES_DEFAULT;
    switch (routine) {
    case ROUTINE_FFT:
        return measure_fft(s.fft_points, 0.0, shared);
    case ROUTINE_SOR:
        return measure_sor(s.sor_side, 0.0, shared);
    case ROUTINE_MONTECARLO:
        return measure_montecarlo(0.0, shared);
    case ROUTINE_SPARSE:
        return measure_sparse(s.sparse_order, s.sparse_nonzeros, 0.0, shared);
    case ROUTINE_LU:
        return measure_lu(s.lu_side, 0.0, shared);
    }
    return 0.0;
}

struct Forked {
    MeasureRoutine routine;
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
    double rate = run_measurement(f->routine, shared);
    // The check comes before the delete because it may still draw from shared.
    int status = f->check == nullptr ? 0 : f->check(shared, rate, f->ctx);
    random_delete(shared);
    return status;
}

ProgramRun fork_measurement(MeasureRoutine routine, MeasureSetup setup, MeasureCheck check,
                            void* ctx) {
    Forked f = {routine, setup, check, ctx};
    return run_forked(forked_measurement, &f);
}
