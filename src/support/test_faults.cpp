// The logic of the faults planted at the kernels' named points
// (support/test_faults.h). Compiled into the test build of the program
// only. Each fault tests its cheap conditions first: the environment is read
// on every call that gets past them.
#include "support/test_faults.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

// True when VELTRIX2_TEST_FAULT names `fault`.
static bool test_fault(const char* fault) {
    const char* chosen = getenv("VELTRIX2_TEST_FAULT");
    return chosen != nullptr && strcmp(chosen, fault) == 0;
}

double test_fault_fft_twiddle(double w_imag, int bit, int logn, int a) {
    return bit == logn - 1 && a == 1 && test_fault("fft-twiddle") ? -w_imag : w_imag;
}

void test_fault_fft_output(int len, double* data) {
    if (len > 5 && test_fault("fft-output")) {
        data[5] += 5e-10;
    }
}

void test_fault_sor_nudge(int m, int n, RowMatrix g) {
    if (m > 2 && n > 2 && test_fault("sor-nudge")) {
        g[m / 2][n / 2] += 1e-6;
    }
}

bool test_fault_sparse_swap(int r, int m, double* y, double sum) {
    if ((r == 2 || r == 3) && m > 3 && test_fault("sparse-swap")) {
        y[5 - r] = sum;
        return true;
    }
    return false;
}

void test_fault_sparse_boundary(int n, int* row) {
    if (n > 8 && test_fault("sparse-boundary")) {
        row[8] += 1;
    }
}

bool test_fault_lu_skip(int j, int ii, int jj, int m, int n) {
    return j == 0 && ii == m - 1 && jj == n - 1 && test_fault("lu-skip");
}

int test_fault_slow_lu_10(int none, int cycles) {
    return cycles >= 10 && test_fault("slow-LU-10") ? none + cycles / 10 : none;
}

int test_fault_no_exec(int none, int cpu) {
    (void)cpu;
    return test_fault("no-exec") ? ENOEXEC : none;
}

bool test_fault_no_reply(bool none, int fd) {
    (void)fd;
    return test_fault("no-reply") || none;
}
