// Fixed-width text: scripts parse these lines, so every format is exact.
#include "harness/report.h"

#include "harness/options.h"
#include "support/fatal.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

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

void print_help(FILE* out) {
    fputs(OPTIONS_USAGE_LINE, out);
    fputs("\n"
          "Measures the double-precision floating-point rate of this machine with five\n"
          "kernels (FFT, SOR, Monte Carlo, sparse matrix-vector product, LU), one core,\n"
          "and prints each rate in Mflops and their mean as a composite score.\n"
          "\n"
          "  -large        the large problem sizes (only as the first argument)\n"
          "  minimum_time  seconds each kernel's final attempt lasts at least (2.0)\n"
          "  -h, -help     print the usage line on standard error\n"
          "  --help        print this help\n"
          "  --version     print the version and how this build was made\n"
          "\n"
          "Exit status: 0 after a full report (or a help text); 1 when there is no\n"
          "report: a minimum time that is not finite, memory exhausted, an answer that\n"
          "is wrong, or a report that could not be written.\n"
          "\n"
          "A default run takes about half a minute. Full documentation: man veltrix2\n",
          out);
}

int report_flushed(FILE* f) {
    errno = 0;
    if (fflush(f) != 0 || ferror(f) != 0) {
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

void report_check_written() {
    int error = report_flushed(stdout);
    if (error != 0) {
        fatal_error("cannot write the report: %s", strerror(error));
    }
}
