// Fixed-width text: scripts parse these lines, so every format is exact.
#include "harness/report.h"

#include <stdio.h>

static_assert(sizeof(HEADER_ADDRESS) - 1 <= 29, "header line 2 must be 66 characters");
static_assert(sizeof(HEADER_CONTACT) - 1 <= 18, "header line 3 must be 66 characters");

void print_header() {
    printf("**                                                              **\n");
    printf("** Veltrix2 Numeric Benchmark, see %-29s**\n", HEADER_ADDRESS);
    printf("** for details. (Results can be submitted to %s)%*s**\n", HEADER_CONTACT,
           (int)(18 - (sizeof(HEADER_CONTACT) - 1)), "");
    printf("**                                                              **\n");
}

void print_min_time(double min_time) {
    printf("Using %10.2f seconds min time per kenel.\n", min_time);
    fflush(stdout);
}

double report_composite(const Results* r) {
    return (r->fft + r->sor + r->montecarlo + r->sparse + r->lu) / 5.0;
}

void print_report(const Results* r, const ProblemSizes* s) {
    printf("Composite Score:        %8.2f\n", r->composite);
    printf("FFT             Mflops: %8.2f    (N=%d)\n", r->fft, s->fft_points);
    printf("SOR             Mflops: %8.2f    (%d x %d)\n", r->sor, s->sor_side, s->sor_side);
    printf("MonteCarlo:     Mflops: %8.2f\n", r->montecarlo);
    printf("Sparse matmult  Mflops: %8.2f    (N=%d, nz=%d)\n", r->sparse, s->sparse_order,
           s->sparse_nonzeros);
    printf("LU              Mflops: %8.2f    (M=%d, N=%d)\n", r->lu, s->lu_side, s->lu_side);
}
