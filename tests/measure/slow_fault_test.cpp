// The test build's fault slow-LU-10, through LU's timed work linked with the
// factorisation wrapped (-Wl,--wrap on its mangled name): every ten cycles
// of an attempt factor its matrix an eleventh time, the operations counted for
// the attempt stay those of its cycles, and the answer is the same as the
// unplanted work's.
#include "kernels/lu.h"
#include "measure/kernel.h"
#include "measure/sizes.h"
#include "support/random.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>

static int factorisations = 0;

extern "C" int __real__Z12lu_decomposeiiPPdPi(int m, int n, RowMatrix a, int* pivot);

extern "C" int __wrap__Z12lu_decomposeiiPPdPi(int m, int n, RowMatrix a, int* pivot) {
    factorisations++;
    return __real__Z12lu_decomposeiiPPdPi(m, n, a, pivot);
}

struct Attempt {
    int factorisations;
    double flops;
    std::vector<double> values;
    std::vector<int> pivots;
};

static Attempt attempt(const char* fault, int cycles) {
    if (fault != nullptr) {
        setenv("VELTRIX2_TEST_FAULT", fault, 1);
    } else {
        unsetenv("VELTRIX2_TEST_FAULT");
    }
    const int side[1] = {12};
    RandomStream* r = random_new(101010);
    void* problem = KERNEL_LU.build(side, r);
    factorisations = 0;
    KERNEL_LU.work(problem, cycles);
    Attempt a = {factorisations, KERNEL_LU.flops(side, cycles), {}, {}};
    KernelOutputs o;
    KERNEL_LU.outputs(problem, &o);
    for (int i = 0; i < o.row_count; i++) {
        a.values.insert(a.values.end(), o.rows[i], o.rows[i] + o.row_length);
    }
    a.pivots.assign(o.ints, o.ints + o.int_count);
    KERNEL_LU.release(problem);
    random_delete(r);
    unsetenv("VELTRIX2_TEST_FAULT");
    return a;
}

struct SlowCase {
    const char* fault;
    int cycles;
    int factorisations;
};

class SlowLu : public testing::TestWithParam<SlowCase> {};

TEST_P(SlowLu, RepeatsEveryTenthCycleWithTheSameCountAndAnswer) {
    SlowCase c = GetParam();
    Attempt plain = attempt(nullptr, c.cycles);
    Attempt planted = attempt(c.fault, c.cycles);
    EXPECT_EQ(plain.factorisations, c.cycles);
    EXPECT_EQ(planted.factorisations, c.factorisations);
    EXPECT_EQ(planted.flops, plain.flops);
    EXPECT_EQ(planted.values, plain.values);
    EXPECT_EQ(planted.pivots, plain.pivots);
}

static const SlowCase SLOW_CASES[] = {
    {"slow-LU-10", 1, 1},    {"slow-LU-10", 9, 9},     {"slow-LU-10", 10, 11},
    {"slow-LU-10", 19, 20},  {"slow-LU-10", 20, 22},   {"slow-LU-10", 640, 704},
    {"slow-LU-1", 640, 640}, {"slow-lu-10", 640, 640}, {"sor-nudge", 640, 640},
};

static std::string slow_case_name(const testing::TestParamInfo<SlowCase>& p) {
    std::string name = p.param.fault;
    for (char& ch : name) {
        ch = ch == '-' ? '_' : ch;
    }
    return name + "_" + std::to_string(p.param.cycles);
}

INSTANTIATE_TEST_SUITE_P(Cycles, SlowLu, testing::ValuesIn(SLOW_CASES), slow_case_name);
