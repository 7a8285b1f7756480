// This build's answers at both size sets against the check's known bits:
// the fixed work of every kernel, judged as a run judges it.
#include "check/check.h"

#include "run_program.h"

#include "shared_stream.h"

#include <gtest/gtest.h>

static int check_every_kernel(void* ctx) {
    const ProblemSizes* s = (const ProblemSizes*)ctx;
    CheckVerdict verdicts[KERNEL_COUNT];
    for (CheckVerdict& v : verdicts) {
        v = CHECK_UNCHECKED;
    }
    bool wrong = check_run(s, KERNEL_ALL, verdicts);
    int other = 0;
    for (CheckVerdict v : verdicts) {
        other += v != CHECK_SAME ? 1 : 0;
    }
    return (wrong ? 100 : 0) + other;
}

TEST(Check, EveryKernelOfThisBuildGivesTheKnownAnswers) {
    for (const ProblemSizes* s : {&SIZES_DEFAULT, &SIZES_LARGE}) {
        const char* name = s == &SIZES_DEFAULT ? "default" : "large";
        ASSERT_NE(check_known(s), nullptr);
        ProgramRun run = run_forked(check_every_kernel, (void*)s);
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_EQ(run.err, "") << name;
    }
    ProblemSizes other = SIZES_DEFAULT;
    sizes_of(&other, &KERNEL_LU)[0] = 50;
    EXPECT_EQ(check_known(&other), nullptr);
}
