// Every allocation of the benchmark's routines and measurements, made to
// fail one at a time in this process or a forked child.
#include "alloc_hook.h"
#include "forked_measurement.h"
#include "run_program.h"
#include "support/matrix.h"
#include "support/random.h"
#include "timing/timer.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>

TEST(AllocFailure, MatrixNewLeavesNothingAllocated) {
    const int m = 5;
    for (long k = 1; k <= m + 1; k++) {
        long live = alloc_live();
        alloc_fail_at(k);
        RowMatrix a = matrix_new(m, 3);
        alloc_fail_at(0);
        EXPECT_EQ(a, nullptr) << k;
        EXPECT_EQ(alloc_live(), live) << k;
    }
    RowMatrix a = matrix_new(m, 3);
    ASSERT_NE(a, nullptr);
    matrix_delete(m, 3, a);
}

TEST(AllocFailure, RandomMatrixLeavesNothingAllocatedAndDrawsOnlyFilledRows) {
    const int m = 4;
    for (long k = 1; k <= m + 1; k++) {
        RandomStream* r = random_new(9);
        RandomStream* twin = random_new(9);
        long live = alloc_live();
        alloc_fail_at(k);
        RowMatrix a = random_new_matrix(m, 3, r);
        alloc_fail_at(0);
        EXPECT_EQ(a, nullptr) << k;
        EXPECT_EQ(alloc_live(), live) << k;
        // Rows before the failing one were filled: 3 draws each.
        for (long i = 0; i < 3 * (k > 1 ? k - 2 : 0); i++) {
            random_next(twin);
        }
        EXPECT_EQ(random_next(r), random_next(twin)) << k;
        random_delete(r);
        random_delete(twin);
    }
}

TEST(AllocFailure, AllocatorsReturnNull) {
    alloc_fail_at(1);
    EXPECT_EQ(random_new(1), nullptr);
    alloc_fail_at(1);
    EXPECT_EQ(random_new_range(1, 2.0, 3.0), nullptr);
    alloc_fail_at(1);
    EXPECT_EQ(timer_new(), nullptr);
    RandomStream* r = random_new(1);
    alloc_fail_at(1);
    EXPECT_EQ(random_new_vector(10, r), nullptr);
    alloc_fail_at(1);
    EXPECT_EQ(matrix_new(2, 2), nullptr);
    alloc_fail_at(0);
    random_delete(r);
}

static void fail_at(void* ctx) {
    alloc_fail_at(*(long*)ctx);
}

static int disarm(RandomStream* shared, const Measurement* m, void* ctx) {
    (void)shared;
    (void)m;
    (void)ctx;
    alloc_fail_at(0);
    return 0;
}

// Fails allocation 1, 2, ... of the routine until a run no longer meets a
// failure; returns how many allocation sites were covered.
static long fail_every_allocation(const Kernel* kernel, bool silent) {
    const std::regex one_line("veltrix2: out of memory allocating [a-zA-Z ]+\n");
    for (long k = 1;; k++) {
        ProgramRun run = fork_measurement(kernel, fail_at, disarm, &k);
        if (run.status == 0) {
            return k - 1;
        }
        EXPECT_EQ(run.status, 1) << "allocation " << k;
        if (silent) {
            EXPECT_EQ(run.err, "") << "allocation " << k;
        } else {
            EXPECT_TRUE(std::regex_match(run.err, one_line)) << "allocation " << k << run.err;
        }
        if (k > 10000) {
            ADD_FAILURE() << "no end to the allocations";
            return k;
        }
    }
}

TEST(AllocFailure, EveryMeasurementAllocationEndsWithStatusOne) {
    // The problem, its data and the timer; SOR and LU allocate a table and
    // one row per matrix row.
    EXPECT_EQ(fail_every_allocation(&KERNEL_FFT, false), 1 + 1 + 1);
    EXPECT_EQ(fail_every_allocation(&KERNEL_SOR, false), 1 + 1 + 100 + 1);
    EXPECT_GE(fail_every_allocation(&KERNEL_MONTECARLO, false), 1 + 1 + 1);
    EXPECT_EQ(fail_every_allocation(&KERNEL_SPARSE, false), 1 + 5 + 1);
    EXPECT_EQ(fail_every_allocation(&KERNEL_LU, true), 1 + 101 + 101 + 1 + 1);
}
