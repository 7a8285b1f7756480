/* The plain transcription of the benchmark's kernels: the generator, dense
   matrices and the five kernels, each loop nest in the benchmark's order of
   operations and nothing more, compiled as C with nothing but -O3, the
   processor's tuning and -ffp-contract=off. veltrix2-plain measures them with
   the benchmark's measurement loop, so that tools/veltrix2-compare can set the
   project's builds beside code that no one tuned. This header includes
   nothing, so that a C++ test can declare it inside a namespace of its own. */
#ifndef VELTRIX2_PLAIN_H
#define VELTRIX2_PLAIN_H

#ifdef __cplusplus
extern "C" {
#endif

#define MONTECARLO_SEED 113

typedef struct {
    int lags[17];
    int initial_seed;
    int index_a;
    int index_b;
    int has_range;
    double low;
    double high;
    double span;
} RandomStream;

typedef double** RowMatrix;

RandomStream* random_new(int seed);
void random_delete(RandomStream* r);
double random_next(RandomStream* r);
double* random_new_vector(int n, RandomStream* r);
RowMatrix random_new_matrix(int m, int n, RandomStream* r);

RowMatrix matrix_new(int m, int n);
void matrix_delete(int m, int n, RowMatrix a);
void matrix_copy(int m, int n, RowMatrix dst, RowMatrix src);

double fft_flops(int n);
void fft_forward(int len, double* data);
void fft_inverse(int len, double* data);

double sor_flops(int m, int n, int iterations);
void sor_relax(int m, int n, double omega, RowMatrix g, int iterations);

double montecarlo_flops(int samples);
double montecarlo_pi(int samples);

double sparse_flops(int n, int nz, int iterations);
/* The measurement's pattern: nr entries a row, at columns 0, step, 2 step, ...
   with step = r / nr raised to 1; row holds n + 1 ints, col n * nr. */
void sparse_pattern(int n, int nr, int* row, int* col);
void sparse_multiply(int m, double* y, const double* val, const int* row, const int* col,
                     const double* x, int iterations);

double lu_flops(int n);
int lu_decompose(int m, int n, RowMatrix a, int* pivot);

#ifdef __cplusplus
}
#endif

#endif
