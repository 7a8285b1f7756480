// Decimation in time: bit-reverse the points, then logn stages of butterflies
// with blocks of 2 * dual points. Within a stage the twiddle w starts at 1 and
// advances by w += s * (i w) - s2 * w, with s = sin(theta) and
// s2 = 2 sin^2(theta / 2), both parts from the old w; sines are taken twice
// per stage. The butterfly order (block position outer, blocks inner) and the
// recurrence fix the bits of the result, so neither may be rearranged.
#include "kernels/fft.h"
#include "support/strict_fp.h"

#include "support/clones.h"
#include "support/fatal.h"
#include "support/test_faults.h"

#include <assert.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

static const double FFT_PI = 3.141592653589793;

int fft_log2(int n) {
    int64_t k = 1;
    int log = 0;
    while (k < n) {
        k *= 2;
        log++;
    }
    if ((int64_t)n != ((int64_t)1 << log)) {
        printf("FFT: Data length is not a power of 2!: %d ", n);
        fatal_silent();
    }
    return log;
}

// The charge for a forward-inverse pair is a fixed formula, not a tally:
// - (5n - 2) * log2(n): the conventional 5n per stage, n / 2 butterflies of
//   10 operations (the complex multiply's four multiplications and two
//   additions, the butterfly's complex addition and subtraction), with the
//   formula's fixed correction of -2 per stage;
// - 2 * (n + 1): the inverse's scaling of its 2n doubles by 1 / n, with the
//   formula's fixed 2 beside it.
double fft_flops(int n) {
    double nd = (double)n;
    double logn = (double)fft_log2(n);
    return (5.0 * nd - 2.0) * logn + 2.0 * (nd + 1.0);
}

double fft_stage_angle(int direction, int dual) {
    return 2.0 * (double)direction * FFT_PI / (2.0 * (double)dual);
}

void fft_bit_reverse(int len, double* data) {
    assert(len >= 0 && (data != nullptr || len < 2));
    int n = len / 2;
    int j = 0;
    for (int i = 0; i < n - 1; i++) {
        int k = n >> 1;
        if (i < j) {
            double re = data[2 * i];
            double im = data[2 * i + 1];
            data[2 * i] = data[2 * j];
            data[2 * i + 1] = data[2 * j + 1];
            data[2 * j] = re;
            data[2 * j + 1] = im;
        }
        while (k <= j) {
            j -= k;
            k >>= 1;
        }
        j += k;
    }
}

// The unscaled transform in the given direction (-1 forward, +1 inverse).
// The butterflies' indices are ptrdiff_t, though every one fits an int: from
// int ones clang sign-extends each of the four doubles' indices on every
// butterfly instead of stepping two pointers, about a tenth of the
// transform's rate at the default size.
VELTRIX2_CLONES static void fft_butterflies(int len, double* __restrict data, int direction) {
    assert(data != nullptr && (direction == -1 || direction == 1));
    int n = len / 2;
    if (n == 1) {
        return;
    }
    int logn = fft_log2(n);
    fft_bit_reverse(len, data);

    int dual = 1;
    for (int bit = 0; bit < logn; bit++, dual *= 2) {
        double w_real = 1.0;
        double w_imag = 0.0;
        double theta = fft_stage_angle(direction, dual);
        double s = sin(theta);
        double t = sin(theta / 2.0);
        double s2 = 2.0 * t * t;

        for (int b = 0; b < n; b += 2 * dual) {
            ptrdiff_t i = 2 * (ptrdiff_t)b;
            ptrdiff_t j = 2 * (ptrdiff_t)(b + dual);
            double wd_real = data[j];
            double wd_imag = data[j + 1];
            data[j] = data[i] - wd_real;
            data[j + 1] = data[i + 1] - wd_imag;
            data[i] += wd_real;
            data[i + 1] += wd_imag;
        }

        for (int a = 1; a < dual; a++) {
            double tmp_real = w_real - s * w_imag - s2 * w_real;
            double tmp_imag = w_imag + s * w_real - s2 * w_imag;
            w_real = tmp_real;
            w_imag = tmp_imag;
            const double w_used = TEST_FAULT_VALUE(fft_twiddle, w_imag, bit, logn, a);

            for (int b = 0; b < n; b += 2 * dual) {
                ptrdiff_t i = 2 * (ptrdiff_t)(b + a);
                ptrdiff_t j = 2 * (ptrdiff_t)(b + a + dual);
                double z1_real = data[j];
                double z1_imag = data[j + 1];
                double wd_real = w_real * z1_real - w_used * z1_imag;
                double wd_imag = w_real * z1_imag + w_used * z1_real;
                data[j] = data[i] - wd_real;
                data[j + 1] = data[i + 1] - wd_imag;
                data[i] += wd_real;
                data[i + 1] += wd_imag;
            }
        }
    }
}

void fft_forward(int len, double* data) {
    fft_butterflies(len, data, -1);
}

// The inverse's scaling: every double times 1.0 / n.
VELTRIX2_CLONES static void fft_scale(int len, double* __restrict data) {
    int n = len / 2;
    double norm = 1.0 / (double)n;
    for (int i = 0; i < len; i++) {
        data[i] *= norm;
    }
    TEST_FAULT(fft_output, len, data);
}

void fft_inverse(int len, double* data) {
    assert(len >= 2);
    fft_butterflies(len, data, +1);
    fft_scale(len, data);
}
