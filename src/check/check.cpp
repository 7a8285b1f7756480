// Each kernel's check replays the shared stream from the start: the inputs of
// the kernels before it are drawn and dropped, so its own input is exactly
// what its measurement received. The fixed work then runs outside any timed
// region and is digested: every output double's bits in order, and
// separately the integer outputs. The known answers (answers.cpp) were
// produced once by a build whose kernels match independent references; they
// are data here and never computed by this program.
#include "check/check.h"

#include "kernels/fft.h"
#include "kernels/lu.h"
#include "kernels/montecarlo.h"
#include "kernels/sor.h"
#include "kernels/sparse.h"
#include "support/digest.h"
#include "support/fatal.h"
#include "support/memory.h"
#include "support/random.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static double check_sum(const double* values, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
        sum += values[i];
    }
    return sum;
}

static void check_drop(RandomStream* r, long draws) {
    for (long i = 0; i < draws; i++) {
        random_next(r);
    }
}

// Draws of each kernel's input, in the run order.
static long check_draws(const ProblemSizes* s, CheckKernel k) {
    switch (k) {
    case CHECK_FFT:
        return 2L * s->fft_points;
    case CHECK_SOR:
        return (long)s->sor_side * s->sor_side;
    case CHECK_SPARSE:
        return s->sparse_order + (long)(s->sparse_nonzeros / s->sparse_order) * s->sparse_order;
    case CHECK_LU:
        return (long)s->lu_side * s->lu_side;
    default:
        return 0;
    }
}

static void check_fft(int n, RandomStream* r, CheckResult* out) {
    int len = 2 * n;
    double* data = random_new_vector(len, r);
    if (data == nullptr) {
        fatal_no_memory("the FFT check data");
    }
    double input_sum = check_sum(data, len);
    fft_forward(len, data);
    double power = 0.0;
    for (int i = 0; i < len; i++) {
        power += data[i] * data[i];
    }
    out->summary[0] = power;
    out->summary[1] = data[0];
    out->summary[2] = len > 2 ? data[2] : 0.0;
    out->digest = digest_doubles(DIGEST_START, data, len);
    fft_inverse(len, data);
    out->summary[3] = check_sum(data, len) - input_sum;
    out->digest = digest_doubles(out->digest, data, len);
    free(data);
}

static void check_sor(int side, RandomStream* r, CheckResult* out) {
    RowMatrix g = random_new_matrix(side, side, r);
    if (g == nullptr) {
        fatal_no_memory("the SOR check grid");
    }
    sor_relax(side, side, SOR_OMEGA, g, CHECK_SOR_SWEEPS);
    out->digest = DIGEST_START;
    double sum = 0.0;
    for (int i = 0; i < side; i++) {
        out->digest = digest_doubles(out->digest, g[i], side);
        sum += check_sum(g[i], side);
    }
    out->summary[0] = sum;
    out->summary[1] = g[1][1];
    out->summary[2] = g[side / 2][side / 2];
    out->summary[3] = g[side - 2][side - 2];
    matrix_delete(side, side, g);
}

static void check_montecarlo(CheckResult* out) {
    double pi = montecarlo_pi(CHECK_MONTECARLO_SAMPLES);
    double inside = pi / 4.0 * (double)CHECK_MONTECARLO_SAMPLES;
    out->digest = digest_doubles(DIGEST_START, &pi, 1);
    out->exact = digest_u64(DIGEST_START, (uint64_t)inside);
    out->summary[0] = pi;
    out->summary[1] = inside;
}

static void check_sparse(int n, int nz, RandomStream* r, CheckResult* out) {
    int nr = nz / n;
    double* x = random_new_vector(n, r);
    double* val = random_new_vector(nr * n, r);
    double* y = memory_new_doubles(n);
    int* col = memory_new_ints(nz);
    int* row = memory_new_ints(n + 1);
    if (x == nullptr || val == nullptr || y == nullptr || col == nullptr || row == nullptr) {
        fatal_no_memory("the sparse check data");
    }
    sparse_pattern(n, nr, row, col);
    sparse_multiply(n, y, val, row, col, x, 1);
    out->digest = digest_doubles(DIGEST_START, y, n);
    out->summary[0] = check_sum(y, n);
    out->summary[1] = y[0];
    out->summary[2] = y[n / 2];
    out->summary[3] = y[n - 1];
    free(row);
    free(col);
    free(y);
    free(val);
    free(x);
}

static void check_lu(int n, RandomStream* r, CheckResult* out) {
    RowMatrix a = random_new_matrix(n, n, r);
    RowMatrix lu = matrix_new(n, n);
    int* pivot = memory_new_ints(n);
    if (a == nullptr || lu == nullptr || pivot == nullptr) {
        fatal_no_memory("the LU check matrices");
    }
    matrix_copy(n, n, lu, a);
    int singular = lu_decompose(n, n, lu, pivot);
    out->digest = DIGEST_START;
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
        out->digest = digest_doubles(out->digest, lu[i], n);
        sum += check_sum(lu[i], n);
    }
    out->exact = digest_u64(DIGEST_START, (uint64_t)singular);
    for (int j = 0; j < n; j++) {
        out->exact = digest_u64(out->exact, (uint64_t)pivot[j]);
    }
    out->summary[0] = sum;
    out->summary[1] = lu[0][0];
    out->summary[2] = lu[n / 2][n / 2];
    out->summary[3] = lu[n - 1][n - 1];
    free(pivot);
    matrix_delete(n, n, lu);
    matrix_delete(n, n, a);
}

void check_compute(const ProblemSizes* s, CheckKernel k, CheckResult* out) {
    memset(out, 0, sizeof *out);
    if (k == CHECK_MONTECARLO) {
        check_montecarlo(out);
        return;
    }
    RandomStream* r = random_new(SHARED_SEED);
    if (r == nullptr) {
        fatal_no_memory("the generator of the check");
    }
    for (int before = CHECK_FFT; before < k; before++) {
        check_drop(r, check_draws(s, (CheckKernel)before));
    }
    switch (k) {
    case CHECK_FFT:
        check_fft(s->fft_points, r, out);
        break;
    case CHECK_SOR:
        check_sor(s->sor_side, r, out);
        break;
    case CHECK_SPARSE:
        check_sparse(s->sparse_order, s->sparse_nonzeros, r, out);
        break;
    case CHECK_LU:
        check_lu(s->lu_side, r, out);
        break;
    default:
        break;
    }
    random_delete(r);
}

static bool check_same_sizes(const ProblemSizes* a, const ProblemSizes* b) {
    return a->fft_points == b->fft_points && a->sor_side == b->sor_side &&
           a->sparse_order == b->sparse_order && a->sparse_nonzeros == b->sparse_nonzeros &&
           a->lu_side == b->lu_side;
}

extern const CheckResult CHECK_KNOWN_DEFAULT[CHECK_KERNELS];
extern const CheckResult CHECK_KNOWN_LARGE[CHECK_KERNELS];

const CheckResult* check_known(const ProblemSizes* s) {
    if (check_same_sizes(s, &SIZES_DEFAULT)) {
        return CHECK_KNOWN_DEFAULT;
    }
    if (check_same_sizes(s, &SIZES_LARGE)) {
        return CHECK_KNOWN_LARGE;
    }
    return nullptr;
}

CheckVerdict check_compare(const CheckResult* expected, const CheckResult* computed, int* which) {
    *which = -1;
    if (expected->digest == computed->digest && expected->exact == computed->exact) {
        return CHECK_SAME;
    }
    if (expected->exact != computed->exact) {
        return CHECK_WRONG;
    }
    double worst = 0.0;
    for (int i = 0; i < CHECK_SUMMARIES; i++) {
        double e = expected->summary[i];
        double c = computed->summary[i];
        double scale = fmax(fabs(e), 1.0);
        double off = fabs(c - e) / scale;
        // A NaN compares false everywhere: it is the worst of all.
        if (!(off <= CHECK_TOLERANCE) && (*which < 0 || !(off <= worst))) {
            *which = i;
            worst = off;
        }
    }
    return *which < 0 ? CHECK_ROUNDING : CHECK_WRONG;
}

const char* check_summary_name(CheckKernel k, int i) {
    static const char* const NAMES[CHECK_KERNELS][CHECK_SUMMARIES] = {
        {"sum of squares of the transform", "transform point 0, real part",
         "transform point 1, real part", "inverse's sum less the input's"},
        {"sum of the grid", "grid point (1, 1)", "grid centre", "grid point (side-2, side-2)"},
        {"estimate of pi", "points inside", "(none)", "(none)"},
        {"sum of the product", "first element", "middle element", "last element"},
        {"sum of the factors", "first pivot", "middle diagonal element", "last diagonal element"},
    };
    return NAMES[k][i];
}

int check_run(const ProblemSizes* s, const char* const* names) {
    const CheckResult* known = check_known(s);
    if (known == nullptr) {
        return 0;
    }
    char rounding[128] = "";
    int wrong = 0;
    for (int k = 0; k < CHECK_KERNELS; k++) {
        CheckResult got;
        check_compute(s, (CheckKernel)k, &got);
        int which = -1;
        CheckVerdict verdict = check_compare(&known[k], &got, &which);
        if (verdict == CHECK_ROUNDING) {
            if (rounding[0] != '\0') {
                strcat(rounding, ", ");
            }
            strcat(rounding, names[k]);
        } else if (verdict == CHECK_WRONG) {
            wrong++;
            if (which < 0) {
                fprintf(stderr,
                        "veltrix2: %s computed a wrong answer: expected integer digest "
                        "0x%016llx, computed 0x%016llx\n",
                        names[k], (unsigned long long)known[k].exact,
                        (unsigned long long)got.exact);
            } else {
                fprintf(stderr,
                        "veltrix2: %s computed a wrong answer: %s expected %.17g, computed "
                        "%.17g\n",
                        names[k], check_summary_name((CheckKernel)k, which),
                        known[k].summary[which], got.summary[which]);
            }
        }
    }
    if (rounding[0] != '\0') {
        fprintf(stderr,
                "veltrix2: warning: the answers of %s agree with the known ones to rounding, "
                "not bit for bit\n",
                rounding);
    }
    return wrong > 0 ? 1 : 0;
}
