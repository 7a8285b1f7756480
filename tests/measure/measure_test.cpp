// The measurements as the run uses them: what each takes from the shared
// stream, that each returns a usable rate, and the sizes they refuse.
#include "measure/measure.h"

#include "kernels/sparse.h"

#include "forked_measurement.h"
#include "run_program.h"
#include "shared_stream.h"
#include "support/random.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string>

// Status 0 when the stream stands exactly *(long*)ctx draws on from a fresh
// one and the rate is positive and finite.
static int check_draws_and_rate(RandomStream* shared, const Measurement* m, void* ctx) {
    RandomStream* twin = shared_stream_after(*(long*)ctx);
    int status = random_next(shared) == random_next(twin) ? 0 : 2;
    if (!(m->rate > 0.0) || !isfinite(m->rate)) {
        status = 3;
    }
    random_delete(twin);
    return status;
}

TEST(Measure, EachRoutineDrawsItsInputFromTheSharedStreamInOrder) {
    // The amounts at default sizes, in the run order: the FFT data
    // (two doubles a point), the SOR grid, nothing for Monte Carlo, the
    // sparse x and its stored values, the LU matrix.
    const long draws[KERNEL_COUNT] = {2048, 10000, 0, 1000 + 5000, 10000};
    for (int k = 0; k < KERNEL_COUNT; k++) {
        long d = draws[k];
        ProgramRun run = fork_measurement(KERNELS[k], nullptr, check_draws_and_rate, &d);
        EXPECT_EQ(run.status, 0) << KERNELS[k]->name;
        EXPECT_EQ(run.err, "");
        // A measurement prints nothing itself; the frame prints the FFT lines.
        EXPECT_EQ(run.out, "") << KERNELS[k]->name;
    }
}

struct SparseSizes {
    int n, nz;
};

static int measure_sparse_sizes(void* ctx) {
    SparseSizes* s = (SparseSizes*)ctx;
    RandomStream* shared = random_new(SHARED_SEED);
    measure_sparse(s->n, s->nz, 0.0, shared);
    RandomStream* twin = shared_stream_after(s->n + (long)(s->nz / s->n) * s->n);
    int status = random_next(shared) == random_next(twin) ? 0 : 2;
    random_delete(twin);
    random_delete(shared);
    return status;
}

TEST(Measure, SparseDrawsOnlyTheStoredValues) {
    // nz = 7 over 3 rows stores 6 values: 3 draws for x, 6 for the values.
    SparseSizes s = {3, 7};
    ProgramRun run = run_forked(measure_sparse_sizes, &s);
    EXPECT_EQ(run.status, 0);
}

TEST(Measure, SparseRefusesSizesItsPatternCannotServe) {
    const SparseSizes refused[] = {{10, 5}, {3, 12}, {0, 5}, {-4, 8}, {1000, 0}};
    for (SparseSizes s : refused) {
        ProgramRun run = run_forked(measure_sparse_sizes, &s);
        EXPECT_EQ(run.status, 1) << s.n << " " << s.nz;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "veltrix2: no sparse pattern for N=" + std::to_string(s.n) +
                               ", nz=" + std::to_string(s.nz) + " (needs 1 <= N <= nz and nz / N <= N)\n");
    }
    // nz = 10 and 11 over 3 rows store 3 a row, as 9 does.
    const SparseSizes accepted[] = {{3, 9}, {3, 7}, {1, 1}, {3, 10}, {3, 11}};
    for (SparseSizes s : accepted) {
        ProgramRun run = run_forked(measure_sparse_sizes, &s);
        EXPECT_EQ(run.status, 0) << s.n << " " << s.nz << run.err;
    }
}
