#pragma once

// Faults planted in the kernels for the tests of the run's check. Only the
// test build of the program (compiled with VELTRIX2_TEST_FAULTS) has them,
// each chosen by naming it in the environment variable VELTRIX2_TEST_FAULT;
// every other build contains none of this.

#ifdef VELTRIX2_TEST_FAULTS
#include <stdlib.h>
#include <string.h>

// True when VELTRIX2_TEST_FAULT names `fault`. Callers test their cheap
// conditions first: this reads the environment on every call.
inline bool test_fault(const char* fault) {
    const char* chosen = getenv("VELTRIX2_TEST_FAULT");
    return chosen != nullptr && strcmp(chosen, fault) == 0;
}
#endif
