#pragma once

#include "measure/measure.h"

#include <stdio.h>

// The header and the report on standard output.

// The project's addresses in header lines 2 and 3; they must fit the
// 66-character lines (at most 29 and 18 characters).
constexpr const char HEADER_ADDRESS[] = "https://veltrix2.example.org";
constexpr const char HEADER_CONTACT[] = "bench@example.org";

// Prints the four 66-character header lines.
void print_header();

// Prints "Using %10.2f seconds min time per kenel.".
void print_min_time(double min_time);

struct Results {
    double composite;
    double fft;
    double sor;
    double montecarlo;
    double sparse;
    double lu;
};

// composite = (fft + sor + montecarlo + sparse + lu) / 5.0, summed in order.
double report_composite(const Results* r);

// Prints the composite line and the five kernel lines in the run order.
void print_report(const Results* r, const ProblemSizes* s);

// Prints the short help of --help: the usage line first, then the arguments,
// the exit statuses and where the manual is.
void print_help(FILE* out);

// Flushes f and returns 0 when everything written to it so far has gone out;
// otherwise the error number of the failure (EIO when none is known).
int report_flushed(FILE* f);

// Flushes standard output and, if any of the report could not be written,
// ends the process with status 1 after "veltrix2: cannot write the report:
// <reason>" on standard error.
void report_check_written();
