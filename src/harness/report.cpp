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

void report_min_time(double min_time) {
    printf("Using %10.2f seconds min time per kenel.\n", min_time);
}

double report_composite(const Results* r) {
    double sum = 0.0;
    for (double rate : r->rates) {
        sum += rate;
    }
    return sum / 5.0;
}

void report_print(const Results* r, const ProblemSizes* s) {
    printf("Composite Score:        %8.2f\n", r->composite);
    for (int k = 0; k < KERNEL_COUNT; k++) {
        KERNELS[k]->print_line(stdout, r->rates[k], s);
    }
}

void report_warn_precision(const Measurement* finals, double min_time) {
    unsigned imprecise = 0;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        if (finals[k].seconds < REPORT_PRECISE_SECONDS) {
            imprecise |= 1u << k;
        }
    }
    if (imprecise != 0) {
        char names[128];
        kernel_join_names(imprecise, names, (int)sizeof names);
        fprintf(stderr,
                "veltrix2: warning: %s: final attempt under %.1f s, rate not precise; use a "
                "minimum time of at least %.1f\n",
                names, REPORT_PRECISE_SECONDS, REPORT_PRECISE_SECONDS);
    }
    for (int k = 0; k < KERNEL_COUNT; k++) {
        const Measurement& f = finals[k];
        if (f.cycles >= LOOP_CYCLES_MAX && f.seconds < min_time) {
            fprintf(stderr,
                    "veltrix2: warning: %s: stopped at the cap of %d cycles after %.2f s, short "
                    "of the minimum time of %.2f s\n",
                    KERNELS[k]->name, LOOP_CYCLES_MAX, f.seconds, min_time);
        }
    }
}

void report_help(FILE* out) {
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
