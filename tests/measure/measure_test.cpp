// The measurements as the run uses them: what each takes from the shared
// stream, and that each returns a usable rate.
#include "measure/measure.h"

#include "bits.h"
#include "harness/options.h"
#include "run_program.h"
#include "support/random.h"

#include <gtest/gtest.h>
#include <math.h>

struct Draws {
    Routine routine;
    int expected_draws;
};

// Runs one measurement on a fresh shared stream with a minimum time of 0 and
// returns 0 when the stream then stands exactly expected_draws further on
// and the rate is positive and finite.
static int measure_and_check_draws(void* ctx) {
    Draws* d = (Draws*)ctx;
    RandomStream* shared = random_new(SHARED_SEED);
    double rate = run_measurement(d->routine, shared);
    RandomStream* twin = shared_stream_after(d->expected_draws);
    int status = random_next(shared) == random_next(twin) ? 0 : 2;
    if (!(rate > 0.0) || !isfinite(rate)) {
        status = 3;
    }
    random_delete(twin);
    random_delete(shared);
    return status;
}

TEST(Measure, EachRoutineDrawsItsInputFromTheSharedStreamInOrder) {
    const Draws cases[] = {
        {FFT, 2 * 1024}, {SOR, 100 * 100}, {MONTECARLO, 0}, {SPARSE, 1000 + 5000}, {LU, 100 * 100},
    };
    for (Draws d : cases) {
        ProgramRun run = run_forked(measure_and_check_draws, &d);
        EXPECT_EQ(run.status, 0) << "routine " << d.routine;
        EXPECT_EQ(run.err, "");
        size_t lines = split_lines(run.out).size();
        EXPECT_EQ(lines, d.routine == FFT ? 2u : 0u) << run.out;
    }
}

TEST(Measure, SparseDrawsOnlyTheStoredValues) {
    // nz = 7 over 3 rows stores 6 values: 3 draws for x, 6 for the values.
    ProgramRun run = run_forked(
        [](void*) {
            RandomStream* shared = random_new(SHARED_SEED);
            measure_sparse(3, 7, 0.0, shared);
            RandomStream* twin = shared_stream_after(3 + 6);
            int status = random_next(shared) == random_next(twin) ? 0 : 2;
            random_delete(twin);
            random_delete(shared);
            return status;
        },
        nullptr);
    EXPECT_EQ(run.status, 0);
}
