/* veltrix2-plain: the benchmark's command line, header, measurement loop and
   report around the plain kernels (kernels.c), in a file of their own so that
   no timed work can be seen to be unused and dropped. The timer reads the
   process clock in seconds. */
#include "plain.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Measures five numeric kernels one after another and prints each one's rate in Mflops along with
   their mean. main picks the problem sizes and minimum time from the arguments, then passes one
   seeded generator through the measurements in a fixed order. Each measurement builds its problem
   untimed, then runs batches of doubling cycle counts until one batch lasts the minimum time, and
   computes the rate from that batch alone. Because the generator's state carries over from kernel
   to kernel, reordering the calls or adding draws changes the inputs of the later ones. */
#define SHARED_SEED 101010
#define MIN_TIME_DEFAULT 2.0
#define SOR_OMEGA 1.25
/* The kernels the composite is the mean of. */
#define PLAIN_KERNELS 5

typedef struct {
    int is_running;
    /* Clock reading from which time is still uncounted; it has meaning only while is_running is
       nonzero. */
    double mark;
    double accumulated;
} Timer;

static double timer_now(void) {
    return (double)clock() / (double)CLOCKS_PER_SEC;
}

static Timer* timer_new(void) {
    Timer* t = (Timer*)malloc(sizeof(Timer));
    t->is_running = 0;
    t->mark = 0.0;
    t->accumulated = 0.0;
    return t;
}

static void timer_delete(Timer* t) {
    free(t);
}

/* Starting from rest discards the previous total, so each batch is timed on its own. On a running
   timer the call does nothing. */
static void timer_start(Timer* t) {
    if (t->is_running == 0) {
        t->is_running = 1;
        t->accumulated = 0.0;
        t->mark = timer_now();
    }
}

static void timer_stop(Timer* t) {
    if (t->is_running != 0) {
        t->accumulated = (timer_now() - t->mark) + t->accumulated;
        t->is_running = 0;
    }
}

/* On a running timer, the time since mark is added to the total and mark moves to now, so a later
   read or stop doesn't count the same interval twice. On a stopped timer, repeated reads return
   the same value. */
static double timer_read(Timer* t) {
    if (t->is_running != 0) {
        double now = timer_now();
        t->accumulated = t->accumulated + (now - t->mark);
        t->mark = now;
    }
    return t->accumulated;
}

static double measure_fft(int n, double min_time, RandomStream* shared) {
    /* The transform length passed to the kernels is the count of doubles, 2 * n, while fft_flops
       takes n. */
    double* data = random_new_vector(2 * n, shared);
    Timer* t = timer_new();
    int cycles = 1;
    int i;
    double rate;
    for (;;) {
        timer_start(t);
        /* Both transforms work in place on the same array, so each pair starts from what the
           previous one left, across batches too. */
        for (i = 0; i < cycles; i++) {
            fft_forward(2 * n, data);
            fft_inverse(2 * n, data);
        }
        timer_stop(t);
        if (timer_read(t) >= min_time) {
            break;
        }
        /* With a minimum of 2.0 seconds and 0.3 seconds a cycle, the batches last about 0.3, 0.6,
           1.2 and 2.4 seconds, and the loop ends with cycles at 8. */
        cycles *= 2;
    }
    rate = fft_flops(n) * cycles / timer_read(t) * 1.0e-6;
    printf("FFT stopwatch %f flops %f cycles %d\n", timer_read(t), fft_flops(n), cycles);
    printf("FFT stopwatch %f flops %f cycles %f\n", timer_read(t) * 1.0e-6, fft_flops(n) * cycles,
           rate);
    timer_delete(t);
    free(data);
    return rate;
}

static double measure_sor(int side, double min_time, RandomStream* shared) {
    RowMatrix g = random_new_matrix(side, side, shared);
    Timer* t = timer_new();
    int cycles = 1;
    double rate;
    for (;;) {
        timer_start(t);
        /* The cycle count goes in as the iteration count, so a batch is a single call. The grid is
           not drawn again between batches. */
        sor_relax(side, side, SOR_OMEGA, g, cycles);
        timer_stop(t);
        if (timer_read(t) >= min_time) {
            break;
        }
        cycles *= 2;
    }
    rate = sor_flops(side, side, cycles) / timer_read(t) * 1.0e-6;
    timer_delete(t);
    matrix_delete(side, side, g);
    return rate;
}

static double measure_montecarlo(double min_time, RandomStream* shared) {
    Timer* t = timer_new();
    int cycles = 1;
    double rate;
    (void)shared;
    for (;;) {
        timer_start(t);
        montecarlo_pi(cycles);
        timer_stop(t);
        if (timer_read(t) >= min_time) {
            break;
        }
        cycles *= 2;
    }
    rate = montecarlo_flops(cycles) / timer_read(t) * 1.0e-6;
    timer_delete(t);
    return rate;
}

static double measure_sparse(int n, int nz, double min_time, RandomStream* shared) {
    double* x = random_new_vector(n, shared);
    double* y = (double*)malloc(sizeof(double) * n);
    /* Nonzeros are spread evenly over the rows by integer division: 5000 / 1000 gives 5 a row by
       default, 1000000 / 100000 gives 10 with -large. */
    int nr = nz / n;
    int anz = nr * n;
    double* val = random_new_vector(anz, shared);
    int* col = (int*)malloc(sizeof(int) * nz);
    int* row = (int*)malloc(sizeof(int) * (n + 1));
    Timer* t = timer_new();
    int cycles = 1;
    double rate;
    /* The pattern fills row and col before the clock starts, so only the multiplications are
       timed. */
    sparse_pattern(n, nr, row, col);
    for (;;) {
        timer_start(t);
        sparse_multiply(n, y, val, row, col, x, cycles);
        timer_stop(t);
        if (timer_read(t) >= min_time) {
            break;
        }
        cycles *= 2;
    }
    rate = sparse_flops(n, nz, cycles) / timer_read(t) * 1.0e-6;
    timer_delete(t);
    free(row);
    free(col);
    free(val);
    free(y);
    free(x);
    return rate;
}

static double measure_lu(int n, double min_time, RandomStream* shared) {
    Timer* t = timer_new();
    RowMatrix a = random_new_matrix(n, n, shared);
    RowMatrix lu;
    int* pivot;
    int cycles = 1;
    int i;
    double rate;
    if (a == NULL) {
        exit(1);
    }
    lu = matrix_new(n, n);
    if (lu == NULL) {
        exit(1);
    }
    pivot = (int*)malloc(sizeof(int) * n);
    if (pivot == NULL) {
        exit(1);
    }
    for (;;) {
        timer_start(t);
        for (i = 0; i < cycles; i++) {
            /* The factorization overwrites its matrix, so every cycle begins from a fresh copy of
               a. The copying falls inside the timed interval and lowers the reported rate
               slightly. */
            matrix_copy(n, n, lu, a);
            lu_decompose(n, n, lu, pivot);
        }
        timer_stop(t);
        if (timer_read(t) >= min_time) {
            break;
        }
        cycles *= 2;
    }
    rate = lu_flops(n) * cycles / timer_read(t) * 1.0e-6;
    timer_delete(t);
    free(pivot);
    matrix_delete(n, n, lu);
    matrix_delete(n, n, a);
    return rate;
}

static void print_header(void) {
    printf("**                                                              **\n");
    printf("** Veltrix2 Numeric Benchmark, see https://veltrix2.example.org **\n");
    printf("** for details. (Results can be submitted to bench@example.org) **\n");
    printf("**                                                              **\n");
}

int main(int argc, char* argv[]) {
    int fft_size = 1024;
    int sor_size = 100;
    int sparse_size_m = 1000;
    int sparse_size_nz = 5000;
    int lu_size = 100;
    double min_time = MIN_TIME_DEFAULT;
    double res[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    RandomStream* shared = random_new(SHARED_SEED);
    if (argc > 1) {
        int current_arg = 1;
        if (strcmp(argv[1], "-help") == 0 || strcmp(argv[1], "-h") == 0) {
            fprintf(stderr, "Usage: [-large] [minimum_time]\n");
            exit(0);
        }
        /* -large is recognized only as the first argument, and the minimum time is then taken from
           the next one: "-large 5" runs the large sizes for at least 5 seconds a kernel. */
        if (strcmp(argv[1], "-large") == 0) {
            fft_size = 1048576;
            sor_size = 1000;
            sparse_size_m = 100000;
            sparse_size_nz = 1000000;
            lu_size = 1000;
            current_arg++;
        }
        if (current_arg < argc) {
            min_time = atof(argv[current_arg]);
        }
    }
    print_header();
    printf("Using %10.2f seconds min time per kenel.\n", min_time);
    res[1] = measure_fft(fft_size, min_time, shared);
    res[2] = measure_sor(sor_size, min_time, shared);
    res[3] = measure_montecarlo(min_time, shared);
    res[4] = measure_sparse(sparse_size_m, sparse_size_nz, min_time, shared);
    res[5] = measure_lu(lu_size, min_time, shared);
    /* Arithmetic mean, so a fast kernel weighs more in absolute terms: rates of 1000, 2000, 500,
       1500 and 3000 give 8000 / 5 = 1600. */
    res[0] = (res[1] + res[2] + res[3] + res[4] + res[5]) / (double)PLAIN_KERNELS;
    printf("Composite Score:        %8.2f\n", res[0]);
    printf("FFT             Mflops: %8.2f    (N=%d)\n", res[1], fft_size);
    printf("SOR             Mflops: %8.2f    (%d x %d)\n", res[2], sor_size, sor_size);
    printf("MonteCarlo:     Mflops: %8.2f\n", res[3]);
    printf("Sparse matmult  Mflops: %8.2f    (N=%d, nz=%d)\n", res[4], sparse_size_m,
           sparse_size_nz);
    printf("LU              Mflops: %8.2f    (M=%d, N=%d)\n", res[5], lu_size, lu_size);
    random_delete(shared);
    return 0;
}
