// The bytes the benchmark holds at once, as the wrapped allocators count
// them: one kernel's problem at a time, the check of the FFT's timed work
// included, which reads the input by drawing it again.
#include "alloc_hook.h"
#include "check/check.h"
#include "kernels/fft.h"
#include "measure/kernel.h"
#include "run_program.h"
#include "support/random.h"

#include "shared_stream.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>

// What the generator, the sine's evidence and the like may add: far less
// than a second copy of even the default FFT data (16 KiB).
static const long SMALL_BYTES = 4096;

TEST(Peak, CheckOfTheTimedTransformsHoldsNoSecondCopy) {
    RandomStream* shared = random_new(SHARED_SEED);
    ASSERT_NE(shared, nullptr);
    void* problem = KERNEL_FFT.build(sizes_of(&SIZES_DEFAULT, &KERNEL_FFT), shared);
    random_delete(shared);
    KERNEL_FFT.work(problem, 3);
    long held = alloc_bytes();
    alloc_reset_peak();
    EXPECT_EQ(check_timed(&SIZES_DEFAULT, 0, problem), CHECK_UNCHECKED);
    EXPECT_LE(alloc_peak_bytes() - held, SMALL_BYTES);
    EXPECT_EQ(alloc_bytes(), held);
    KERNEL_FFT.release(problem);
}

TEST(Peak, LargeRunHoldsOneProblemAtATime) {
    // The largest problem at the large sizes is the FFT's 16 MiB; a run that
    // held two problems, or a problem and a copy of it, would hold twice that.
    double largest = 0.0;
    for (const Kernel* kernel : KERNELS) {
        double bytes = kernel->bytes(sizes_of(&SIZES_LARGE, kernel));
        largest = bytes > largest ? bytes : largest;
    }
    ASSERT_EQ(setenv("VELTRIX2_TEST_PEAK", "1", 1), 0);
    ProgramRun run = run_program(VELTRIX2_FAILING_EXE, {"-large", "0"});
    unsetenv("VELTRIX2_TEST_PEAK");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string label = "alloc-hook: peak ";
    size_t at = run.err.rfind(label);
    ASSERT_NE(at, std::string::npos) << run.err;
    long peak = atol(run.err.c_str() + at + label.size());
    EXPECT_GE((double)peak, largest);
    EXPECT_LE((double)peak, largest + 1024.0 * 1024.0) << "largest problem " << largest << " bytes";
}
