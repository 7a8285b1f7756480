/* The kernels, one loop nest each in the benchmark's order of operations and
   nothing added: no restrict, no locals standing in for the generator's
   fields, no hints to the compiler. The draw is in this file with the Monte
   Carlo loop, so that the compiler may inline it there: the benchmark's draw
   costs no call. */
#include "plain.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* Implements the random stream, matrices stored as arrays of row pointers, five numeric kernels
   and the operation counts that turn their timings into rates. Vectors and matrices are filled by
   drawing from the caller's stream, so the order in which they are created decides their values.
   The kernels work on arrays the caller owns, while montecarlo_pi makes and frees a stream of its
   own. The counts differ in unit: fft_flops and lu_flops give one cycle, the SOR and sparse ones
   take the number of iterations, and the Monte Carlo one the number of samples. */
static const double RANDOM_SCALE = 1.0 / 2147483647.0;

static void random_seed_table(RandomStream* r, int seed) {
    int j, k0, k1, j0, j1, t;
    /* Kept as given, before the sign is dropped and an even value is made odd. */
    r->initial_seed = seed;
    if (seed < 0) {
        seed = -seed;
    }
    j = seed < 2147483647 ? seed : 2147483647;
    if (j % 2 == 0) {
        j = j - 1;
    }
    k0 = 9069 % 65536;
    k1 = 9069 / 65536;
    j0 = j % 65536;
    j1 = j / 65536;
    for (t = 0; t < 17; t++) {
        /* At most 65535 * 9069 = 594336915, so the product fits an int. This is why the seed is
           split into halves. For seed 113, p is 1024797, the carry 15 and the remainder 41757, and
           the first lag is 41757 + 65536 * 15 = 1024797 again. */
        int p = j0 * k0;
        j1 = (p / 65536 + j0 * k1 + j1 * k0) % 32768;
        j0 = p % 65536;
        r->lags[t] = j0 + 65536 * j1;
    }
    r->index_a = 4;
    r->index_b = 16;
}

/* The new stream has has_range 0, so random_next returns before it reads low or span. The caller
   releases it with random_delete. */
RandomStream* random_new(int seed) {
    RandomStream* r = (RandomStream*)malloc(sizeof(RandomStream));
    random_seed_table(r, seed);
    r->has_range = 0;
    r->low = 0.0;
    r->high = 1.0;
    r->span = 1.0;
    return r;
}

void random_delete(RandomStream* r) {
    free(r);
}

/* Subtracts the lag at index_b from the one at index_a, stores the result over the one at index_b
   and moves both indices down, wrapping from 0 to 16. Each call changes the stream, so adding or
   removing a draw shifts every later value. */
double random_next(RandomStream* r) {
    int k = r->lags[r->index_a] - r->lags[r->index_b];
    if (k < 0) {
        k = k + 2147483647;
    }
    r->lags[r->index_b] = k;
    if (r->index_a == 0) {
        r->index_a = 16;
    } else {
        r->index_a = r->index_a - 1;
    }
    if (r->index_b == 0) {
        r->index_b = 16;
    } else {
        r->index_b = r->index_b - 1;
    }
    if (r->has_range == 0) {
        return k * RANDOM_SCALE;
    }
    /* Maps the draw to low plus a fraction of span; high is not read here. */
    return (k * RANDOM_SCALE) * r->span + r->low;
}

/* Element 0 takes the first draw. The vector belongs to the caller, who releases it with free. */
double* random_new_vector(int n, RandomStream* r) {
    double* v = (double*)malloc(sizeof(double) * n);
    int i;
    for (i = 0; i < n; i++) {
        v[i] = random_next(r);
    }
    return v;
}

RowMatrix random_new_matrix(int m, int n, RandomStream* r) {
    RowMatrix a = (RowMatrix)malloc(sizeof(double*) * m);
    int i, j;
    if (a == NULL) {
        return NULL;
    }
    for (i = 0; i < m; i++) {
        a[i] = (double*)malloc(sizeof(double) * n);
        if (a[i] == NULL) {
            /* Rows 0 to i - 1 exist at this point, so i is passed as the row count and just those
               are freed, with the pointer array. The draws already made are not returned to the
               stream. */
            matrix_delete(i, n, a);
            return NULL;
        }
        for (j = 0; j < n; j++) {
            a[i][j] = random_next(r);
        }
    }
    return a;
}

/* The elements are not set, so they must be written before they are read; a failed allocation
   gives NULL, with the earlier rows freed. */
RowMatrix matrix_new(int m, int n) {
    RowMatrix a = (RowMatrix)malloc(sizeof(double*) * m);
    int i;
    if (a == NULL) {
        return NULL;
    }
    for (i = 0; i < m; i++) {
        a[i] = (double*)malloc(sizeof(double) * n);
        if (a[i] == NULL) {
            matrix_delete(i, n, a);
            return NULL;
        }
    }
    return a;
}

/* Accepts NULL. The rows go before the pointer array because their addresses are kept in it, and
   rows that lu_decompose has exchanged are still freed once each. */
void matrix_delete(int m, int n, RowMatrix a) {
    int i;
    (void)n;
    if (a == NULL) {
        return;
    }
    for (i = m - 1; i >= 0; i--) {
        free(a[i]);
    }
    free(a);
}

void matrix_copy(int m, int n, RowMatrix dst, RowMatrix src) {
    int rem = n & 3;
    int i, j;
    for (i = 0; i < m; i++) {
        double* d = dst[i];
        double* s = src[i];
        for (j = 0; j < rem; j++) {
            d[j] = s[j];
        }
        /* n - rem is a multiple of 4, so the last block ends at n: for n = 7, columns 0-2 are
           copied above and 3-6 here. */
        for (j = rem; j < n; j += 4) {
            d[j] = s[j];
            d[j + 1] = s[j + 1];
            d[j + 2] = s[j + 2];
            d[j + 3] = s[j + 3];
        }
    }
}

static int fft_log2(int n) {
    int k = 1;
    int log = 0;
    while (k < n) {
        k *= 2;
        log++;
    }
    /* Ends the program unless n is a power of two: for 6 the loop stops at k = 8 with log = 3, and
       8 is not 6. A length of 0 fails too, as 1 << 0 is 1. */
    if (n != (1 << log)) {
        printf("FFT: Data length is not a power of 2!: %d ", n);
        exit(1);
    }
    return log;
}

double fft_flops(int n) {
    double nd = (double)n;
    double logn = (double)fft_log2(n);
    return (5.0 * nd - 2) * logn + 2 * (nd + 1);
}

/* Puts the complex numbers in bit-reversed order, as the butterflies expect them. For n = 8 the
   swaps are 1 with 4 and 3 with 6; the other positions map to themselves. */
static void fft_bit_reverse(int len, double* data) {
    int n = len / 2;
    int nm1 = n - 1;
    int i, j;
    for (i = 0, j = 0; i < nm1; i++) {
        int k = n >> 1;
        int ii = i << 1;
        int jj = j << 1;
        if (i < j) {
            double tmp_real = data[ii];
            double tmp_imag = data[ii + 1];
            data[ii] = data[jj];
            data[ii + 1] = data[jj + 1];
            data[jj] = tmp_real;
            data[jj + 1] = tmp_imag;
        }
        /* Adds one to j from the top bit down: leading ones are cleared and the next zero is set,
           so for n = 8, 6 (110) becomes 1 (001). */
        while (k <= j) {
            j -= k;
            k >>= 1;
        }
        j += k;
    }
}

static void fft_butterflies(int len, double* data, int direction) {
    int n = len / 2;
    int bit, dual, logn;
    if (n == 1) {
        return;
    }
    /* The length is checked before the reordering, so a bad one ends the program with data
       untouched. */
    logn = fft_log2(n);
    fft_bit_reverse(len, data);
    for (bit = 0, dual = 1; bit < logn; bit++, dual *= 2) {
        double w_real = 1.0;
        double w_imag = 0.0;
        /* The angle is pi / dual with the sign of direction: pi in the first stage, pi / 2 in the
           second. */
        double theta = 2.0 * direction * 3.141592653589793 / (2.0 * (double)dual);
        double s = sin(theta);
        double t = sin(theta / 2.0);
        double s2 = 2.0 * t * t;
        int a, b;
        for (b = 0; b < n; b += 2 * dual) {
            int i = 2 * b;
            int j = 2 * (b + dual);
            double wd_real = data[j];
            double wd_imag = data[j + 1];
            data[j] = data[i] - wd_real;
            data[j + 1] = data[i + 1] - wd_imag;
            data[i] += wd_real;
            data[i + 1] += wd_imag;
        }
        for (a = 1; a < dual; a++) {
            /* Multiplies w by the stage's rotation instead of calling sin and cos for each a. w
               carries over from one a to the next, so this loop must run in order. */
            double tmp_real = w_real - s * w_imag - s2 * w_real;
            double tmp_imag = w_imag + s * w_real - s2 * w_imag;
            w_real = tmp_real;
            w_imag = tmp_imag;
            for (b = 0; b < n; b += 2 * dual) {
                int i = 2 * (b + a);
                int j = 2 * (b + a + dual);
                double z1_real = data[j];
                double z1_imag = data[j + 1];
                double wd_real = w_real * z1_real - w_imag * z1_imag;
                double wd_imag = w_real * z1_imag + w_imag * z1_real;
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

/* The scaling by 1 / n is here alone, so a forward and an inverse call give the input back, up to
   rounding. The numbers 1 and 3 become 4 and -2, then 2 and 6, and times 0.5 they are 1 and 3
   again. */
void fft_inverse(int len, double* data) {
    int n = len / 2;
    double norm;
    int i;
    fft_butterflies(len, data, +1);
    norm = 1.0 / (double)n;
    for (i = 0; i < len; i++) {
        data[i] *= norm;
    }
}

double sor_flops(int m, int n, int iterations) {
    return ((double)m - 1) * ((double)n - 1) * (double)iterations * 6.0;
}

void sor_relax(int m, int n, double omega, RowMatrix g, int iterations) {
    double omega_over_four = omega * 0.25;
    double one_minus_omega = 1.0 - omega;
    int p, i, j;
    for (p = 0; p < iterations; p++) {
        for (i = 1; i < m - 1; i++) {
            double* above = g[i - 1];
            double* row = g[i];
            double* below = g[i + 1];
            for (j = 1; j < n - 1; j++) {
                /* Reads neighbours already updated in this pass (above, left) and ones not yet
                   updated (below, right), so the result depends on the loop order. The border is
                   read but never written. */
                row[j] = omega_over_four * (above[j] + below[j] + row[j - 1] + row[j + 1]) +
                         one_minus_omega * row[j];
            }
        }
    }
}

double montecarlo_flops(int samples) {
    return (double)samples * 4.0;
}

double montecarlo_pi(int samples) {
    RandomStream* r = random_new(MONTECARLO_SEED);
    int inside = 0;
    int count;
    for (count = 0; count < samples; count++) {
        /* x must be drawn before y: the pairs, and so the estimate, follow from the order of the
           draws. */
        double x = random_next(r);
        double y = random_next(r);
        if (x * x + y * y <= 1.0) {
            inside++;
        }
    }
    random_delete(r);
    return ((double)inside / (double)samples) * 4.0;
}

double sparse_flops(int n, int nz, int iterations) {
    /* The integer division counts the entries really stored: n = 1000 and nz = 5500 give 5 a row,
       5000 in all, and two operations each. */
    return (double)((nz / n) * n) * 2.0 * (double)iterations;
}

void sparse_pattern(int n, int nr, int* row, int* col) {
    int r, i;
    row[0] = 0;
    for (r = 0; r < n; r++) {
        int start = row[r];
        int step = r / nr;
        /* Each row start builds on the one before, so the rows must be filled in order; row[n]
           ends as n * nr. */
        row[r + 1] = start + nr;
        if (step < 1) {
            step = 1;
        }
        for (i = 0; i < nr; i++) {
            col[start + i] = i * step;
        }
    }
}

void sparse_multiply(int m, double* y, const double* val, const int* row, const int* col,
                     const double* x, int iterations) {
    int reps, r, i;
    for (reps = 0; reps < iterations; reps++) {
        for (r = 0; r < m; r++) {
            double sum = 0.0;
            for (i = row[r]; i < row[r + 1]; i++) {
                sum += x[col[i]] * val[i];
            }
            /* Overwrites y, so further iterations repeat the work and leave the same result. */
            y[r] = sum;
        }
    }
}

double lu_flops(int n) {
    double nd = (double)n;
    return 2.0 * nd * nd * nd / 3.0;
}

/* Factors a in place into a unit lower triangle, whose ones are not stored, and an upper one. Step
   j exchanges rows j and pivot[j]. A return of 1 means that a column had no nonzero pivot; a is
   then partly factored and the later pivot entries are not set. */
int lu_decompose(int m, int n, RowMatrix a, int* pivot) {
    int minmn = m < n ? m : n;
    int j, i, k, ii, jj;
    for (j = 0; j < minmn; j++) {
        int jp = j;
        double t = fabs(a[j][j]);
        for (i = j + 1; i < m; i++) {
            double ab = fabs(a[i][j]);
            if (ab > t) {
                jp = i;
                t = ab;
            }
        }
        pivot[j] = jp;
        if (a[jp][j] == 0.0) {
            return 1;
        }
        if (jp != j) {
            /* Moves the row pointers, not the numbers, so a row address the caller took before the
               call may stand for another row after it. */
            double* tmp = a[j];
            a[j] = a[jp];
            a[jp] = tmp;
        }
        if (j < m - 1) {
            double recp = 1.0 / a[j][j];
            for (k = j + 1; k < m; k++) {
                a[k][j] *= recp;
            }
        }
        /* After the last step no rows or no columns remain to update. */
        if (j < minmn - 1) {
            for (ii = j + 1; ii < m; ii++) {
                double* r = a[ii];
                double* p = a[j];
                double f = r[j];
                for (jj = j + 1; jj < n; jj++) {
                    r[jj] -= f * p[jj];
                }
            }
        }
    }
    return 0;
}
