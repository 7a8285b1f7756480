// The benchmark's five loop nests written plainly in one translation unit:
// malloc'd rows, no restrict, no alignment, the generator beside its caller.
// It prints the same report, so a build of the benchmark can be compared
// with the loops it measures (bench/compare runs both, interleaved).
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

// Times five numeric kernels and prints the rate of each in millions of operations a second, with
// their mean. main draws its inputs from one Rng, so the order of its sections decides which
// numbers each problem gets: FFT data, SOR grid, the vector and values for spmv, then the LU
// matrix. Each section repeats its kernel with a doubled cycle count until one run lasts the
// minimum time, and turns that run's count and time into an entry of res. mc seeds a generator of
// its own.
struct Rng {
    int m[17];
    int i, j;
};

// Fills the 17 lags with the odd seed times successive powers of 9069, modulo 2^31, kept as a low
// 16-bit and a high 15-bit half so that no product leaves the range of int. An even seed is
// lowered by one first: 101010 becomes 101009, split into j0 = 35473 and j1 = 1, and the first lag
// is 101009 * 9069 = 916050621.
static void rng_seed(Rng* r, int seed) {
    if (seed < 0) {
        seed = -seed;
    }
    int jseed = seed < 2147483647 ? seed : 2147483647;
    if (jseed % 2 == 0) {
        jseed--;
    }
    int k0 = 9069 % 65536, k1 = 9069 / 65536;
    int j0 = jseed % 65536, j1 = jseed / 65536;
    for (int t = 0; t < 17; t++) {
        int p = j0 * k0;
        // j1 goes first because it needs the old j0 and the carry out of the low half; the
        // remainder by 32768 keeps the lag below 2^31.
        j1 = (p / 65536 + j0 * k1 + j1 * k0) % 32768;
        j0 = p % 65536;
        r->m[t] = j0 + 65536 * j1;
    }
    // The two positions start 12 apart and step down together, so every draw combines lags at the
    // same distance around the ring.
    r->i = 4;
    r->j = 16;
}

static double rng_next(Rng* r) {
    int k = r->m[r->i] - r->m[r->j];
    // A negative difference is lifted by 2147483647, so 5 - 8 is stored as 2147483644. Lags thus
    // stay non-negative, and the next subtraction cannot overflow.
    if (k < 0) {
        k += 2147483647;
    }
    r->m[r->j] = k;
    r->i = r->i == 0 ? 16 : r->i - 1;
    r->j = r->j == 0 ? 16 : r->j - 1;
    return (double)k * (1.0 / 2147483647.0);
}

// Processor time, not wall-clock time. A short run can read as 0, which is why the loops in main
// also ask for t > 0 before they divide by it.
static double now() {
    return (double)clock() / (double)CLOCKS_PER_SEC;
}

// With a generator the elements are drawn row by row; with a null one they are zero and no draw is
// used up. Each row is a block of its own, so lu can exchange rows by their pointers.
static double** new_matrix(int m, int n, Rng* r) {
    double** a = (double**)malloc(sizeof(double*) * (size_t)m);
    for (int i = 0; i < m; i++) {
        a[i] = (double*)malloc(sizeof(double) * (size_t)n);
        for (int j = 0; j < n; j++) {
            a[i][j] = r ? rng_next(r) : 0.0;
        }
    }
    return a;
}

// Transforms len / 2 complex numbers in place, stored as real and imaginary pairs; their number
// must be a power of two. direction is the sign of the angle. Nothing is scaled here: main does
// that after each pair of calls.
static void fft_transform(int len, double* data, int direction) {
    int n = len / 2;
    if (n == 1) {
        return;
    }
    int logn = 0;
    while ((1 << logn) < n) {
        logn++;
    }
    // j takes the bit-reversed value of i: for n = 8 it runs 0, 4, 2, 6, 1, 5, 3. The test i < j
    // swaps each pair once, not back again. The loop ends before n - 1, which maps to itself and
    // from which the search for a next j would never finish.
    for (int i = 0, j = 0; i < n - 1; i++) {
        int k = n >> 1;
        if (i < j) {
            double tr = data[2 * i], ti = data[2 * i + 1];
            data[2 * i] = data[2 * j];
            data[2 * i + 1] = data[2 * j + 1];
            data[2 * j] = tr;
            data[2 * j + 1] = ti;
        }
        while (k <= j) {
            j -= k;
            k >>= 1;
        }
        j += k;
    }
    for (int bit = 0, dual = 1; bit < logn; bit++, dual *= 2) {
        double wr = 1.0, wi = 0.0;
        double theta = 2.0 * direction * 3.141592653589793 / (2.0 * dual);
        double s = sin(theta), t = sin(theta / 2.0), s2 = 2.0 * t * t;
        // The first butterfly of each group has the factor 1, so it needs no multiplication.
        for (int b = 0; b < n; b += 2 * dual) {
            int i = 2 * b, j = 2 * (b + dual);
            double dr = data[j], di = data[j + 1];
            data[j] = data[i] - dr;
            data[j + 1] = data[i + 1] - di;
            data[i] += dr;
            data[i + 1] += di;
        }
        for (int a = 1; a < dual; a++) {
            // Turns the factor by theta, with cos(theta) written as 1 - s2. Both new parts need
            // the old wr and wi, hence the temporaries.
            double tr = wr - s * wi - s2 * wr;
            double ti = wi + s * wr - s2 * wi;
            wr = tr;
            wi = ti;
            for (int b = 0; b < n; b += 2 * dual) {
                int i = 2 * (b + a), j = 2 * (b + a + dual);
                double zr = data[j], zi = data[j + 1];
                double dr = wr * zr - wi * zi, di = wr * zi + wi * zr;
                data[j] = data[i] - dr;
                data[j + 1] = data[i + 1] - di;
                data[i] += dr;
                data[i + 1] += di;
            }
        }
    }
}

static void sor(int m, int n, double omega, double** g, int it) {
    double of = omega * 0.25, om = 1.0 - omega;
    for (int p = 0; p < it; p++) {
        for (int i = 1; i < m - 1; i++) {
            double* gi = g[i];
            double* gim = g[i - 1];
            double* gip = g[i + 1];
            for (int j = 1; j < n - 1; j++) {
                // The update is in place: the values above and to the left already belong to this
                // pass, those below and to the right do not, so reordering the loops changes the
                // results. For omega 1.25 the weights are 0.3125 and -0.25, and a 1 among ones
                // stays 1.25 - 0.25 = 1.
                gi[j] = of * (gim[j] + gip[j] + gi[j - 1] + gi[j + 1]) + om * gi[j];
            }
        }
    }
}

static double mc(int samples) {
    Rng r;
    rng_seed(&r, 113);
    int inside = 0;
    for (int c = 0; c < samples; c++) {
        double x = rng_next(&r), y = rng_next(&r);
        if (x * x + y * y <= 1.0) {
            inside++;
        }
    }
    return (double)inside / samples * 4.0;
}

static void spmv(int m, double* y, const double* val, const int* row, const int* col,
                 const double* x, int it) {
    for (int p = 0; p < it; p++) {
        for (int r = 0; r < m; r++) {
            double sum = 0.0;
            // Row r owns the entries from row[r] up to but not including row[r + 1], so row needs
            // m + 1 values and an empty row gives 0.
            for (int i = row[r]; i < row[r + 1]; i++) {
                sum += x[col[i]] * val[i];
            }
            y[r] = sum;
        }
    }
}

// Factors a in place, leaving the multipliers below the diagonal. For rows (1, 2) and (4, 6) the
// second becomes the pivot row, the multiplier is 0.25 and the last element 2 - 0.25 * 6 = 0.5. A
// column with no nonzero pivot ends the work with 1, the later columns unfinished.
static int lu(int m, int n, double** a, int* pivot) {
    int minmn = m < n ? m : n;
    for (int j = 0; j < minmn; j++) {
        int jp = j;
        double t = fabs(a[j][j]);
        for (int i = j + 1; i < m; i++) {
            double ab = fabs(a[i][j]);
            if (ab > t) {
                jp = i;
                t = ab;
            }
        }
        pivot[j] = jp;
        if (a[jp][j] == 0) {
            return 1;
        }
        if (jp != j) {
            double* tmp = a[j];
            a[j] = a[jp];
            a[jp] = tmp;
        }
        if (j < m - 1) {
            double recp = 1.0 / a[j][j];
            for (int k = j + 1; k < m; k++) {
                a[k][j] *= recp;
            }
        }
        if (j < minmn - 1) {
            for (int ii = j + 1; ii < m; ii++) {
                double* aii = a[ii];
                double* aj = a[j];
                double f = aii[j];
                for (int jj = j + 1; jj < n; jj++) {
                    aii[jj] -= f * aj[jj];
                }
            }
        }
    }
    return 0;
}

static void copy(int m, int n, double** b, double** a) {
    // The n % 4 odd columns go first, so the blocks of four end exactly at n: for n = 10, columns
    // 0-1, then 2-5 and 6-9.
    int rem = n & 3;
    for (int i = 0; i < m; i++) {
        double* bi = b[i];
        double* ai = a[i];
        for (int j = 0; j < rem; j++) {
            bi[j] = ai[j];
        }
        for (int j = rem; j < n; j += 4) {
            bi[j] = ai[j];
            bi[j + 1] = ai[j + 1];
            bi[j + 2] = ai[j + 2];
            bi[j + 3] = ai[j + 3];
        }
    }
}

// Storing a result in a volatile keeps the compiler from dropping the timed work as unused.
static volatile double sink;

int main(int argc, char** argv) {
    int fn = 1024, sn = 100, spn = 1000, spz = 5000, ln = 100, a = 1;
    double mt = 2.0;
    // Just the first two characters are compared, so -l is enough; the minimum time is then looked
    // for in argv[2].
    if (argc > 1 && argv[1][0] == '-' && argv[1][1] == 'l') {
        fn = 1048576, sn = 1000, spn = 100000, spz = 1000000, ln = 1000, a = 2;
    }
    if (a < argc) {
        mt = atof(argv[a]);
    }
    Rng r;
    rng_seed(&r, 101010);
    double res[5];
    int cycles;
    double t;

    double* data = (double*)malloc(sizeof(double) * 2 * (size_t)fn);
    for (int i = 0; i < 2 * fn; i++) {
        data[i] = rng_next(&r);
    }
    // Each attempt is timed alone and only the last one counts. If a cycle takes 0.3 s and mt is
    // 2, the attempts last 0.3, 0.6, 1.2 and 2.4 s, and cycles ends at 8.
    for (cycles = 1;; cycles *= 2) {
        double t0 = now();
        for (int c = 0; c < cycles; c++) {
            fft_transform(2 * fn, data, -1);
            fft_transform(2 * fn, data, 1);
            // Undoes the growth by fn that the two transforms cause; without it the values would
            // grow with every cycle.
            for (int i = 0; i < 2 * fn; i++) {
                data[i] *= 1.0 / fn;
            }
        }
        t = now() - t0;
        if (t >= mt && t > 0) {
            break;
        }
    }
    sink = data[0];
    double lg = log2((double)fn);
    // Operations for one cycle: for fn = 1024, 5118 * 10 + 2050 = 53230.
    res[0] = ((5.0 * fn - 2) * lg + 2 * (fn + 1.0)) * cycles / t * 1e-6;

    double** g = new_matrix(sn, sn, &r);
    for (cycles = 1;; cycles *= 2) {
        double t0 = now();
        sor(sn, sn, 1.25, g, cycles);
        t = now() - t0;
        if (t >= mt && t > 0) {
            break;
        }
    }
    sink = g[1][1];
    res[1] = (double)(sn - 1) * (sn - 1) * cycles * 6.0 / t * 1e-6;

    for (cycles = 1;; cycles *= 2) {
        double t0 = now();
        sink = mc(cycles);
        t = now() - t0;
        if (t >= mt && t > 0) {
            break;
        }
    }
    res[2] = cycles * 4.0 / t * 1e-6;

    double* x = (double*)malloc(sizeof(double) * (size_t)spn);
    double* y = (double*)malloc(sizeof(double) * (size_t)spn);
    for (int i = 0; i < spn; i++) {
        x[i] = rng_next(&r);
    }
    int nr = spz / spn, anz = nr * spn;
    double* val = (double*)malloc(sizeof(double) * (size_t)anz);
    for (int i = 0; i < anz; i++) {
        val[i] = rng_next(&r);
    }
    int* col = (int*)malloc(sizeof(int) * (size_t)spz);
    int* row = (int*)malloc(sizeof(int) * (size_t)(spn + 1));
    row[0] = 0;
    for (int rr = 0; rr < spn; rr++) {
        // The columns stay inside x: row 999 with nr = 5 has step 199 and its last column is 4 *
        // 199 = 796. Rows below nr would get step 0 and put every entry in column 0, so their step
        // is raised to 1.
        int st = row[rr], step = rr / nr;
        row[rr + 1] = st + nr;
        if (step < 1) {
            step = 1;
        }
        for (int i = 0; i < nr; i++) {
            col[st + i] = i * step;
        }
    }
    for (cycles = 1;; cycles *= 2) {
        double t0 = now();
        spmv(spn, y, val, row, col, x, cycles);
        sink = y[spn - 1];
        t = now() - t0;
        if (t >= mt && t > 0) {
            break;
        }
    }
    res[3] = (double)anz * 2.0 * cycles / t * 1e-6;

    double** A = new_matrix(ln, ln, &r);
    double** L = new_matrix(ln, ln, nullptr);
    int* piv = (int*)malloc(sizeof(int) * (size_t)ln);
    for (cycles = 1;; cycles *= 2) {
        double t0 = now();
        for (int c = 0; c < cycles; c++) {
            // lu overwrites L, so each cycle starts from a fresh copy of A; the copy is part of
            // the measured time.
            copy(ln, ln, L, A);
            lu(ln, ln, L, piv);
        }
        sink = L[ln - 1][ln - 1];
        t = now() - t0;
        if (t >= mt && t > 0) {
            break;
        }
    }
    res[4] = 2.0 * ln * ln * ln / 3.0 * cycles / t * 1e-6;

    printf("Composite Score:        %8.2f\n", (res[0] + res[1] + res[2] + res[3] + res[4]) / 5);
    printf("FFT             Mflops: %8.2f    (N=%d)\n", res[0], fn);
    printf("SOR             Mflops: %8.2f    (%d x %d)\n", res[1], sn, sn);
    printf("MonteCarlo:     Mflops: %8.2f\n", res[2]);
    printf("Sparse matmult  Mflops: %8.2f    (N=%d, nz=%d)\n", res[3], spn, spz);
    printf("LU              Mflops: %8.2f    (M=%d, N=%d)\n", res[4], ln, ln);
    return 0;
}
