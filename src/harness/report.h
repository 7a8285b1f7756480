#pragma once

#include "harness/runs.h"
#include "harness/warn.h"
#include "measure/measure.h"

#include <stdio.h>

// The header and the report on standard output, the short help, and the
// warnings about a report's precision on standard error. The header's
// printer is print_header; everything else here is report_*.

// The project's addresses in header lines 2 and 3; they must fit the
// 66-character lines (at most 29 and 18 characters).
constexpr const char HEADER_ADDRESS[] = "https://veltrix2.example.org";
constexpr const char HEADER_CONTACT[] = "bench@example.org";

// A final attempt shorter than this many seconds gives a rate that is not
// precise: at 0.1 s a microsecond clock and the cost of the timer calls are
// far below a percent, and scheduling noise is no longer the whole story.
constexpr double REPORT_PRECISE_SECONDS = 0.1;

// Prints the four 66-character header lines.
void print_header();

// Prints "Using %10.2f seconds min time per kenel.".
void report_min_time(double min_time);

// The composite score, then each kernel's rate in the run order, in Mflops,
// of the kernels in `selected` (bit k for KERNELS[k]); the composite only
// when every kernel is selected.
struct Results {
    unsigned selected;
    double composite;
    double rates[KERNEL_COUNT];
};

// Prints the composite line, when every kernel is selected, and each
// selected kernel's line in the run order.
void report_print(const Results* r, const ProblemSizes* s);

// Prints KERNELS[k]'s report line for `rate` at sizes *s: its label padded
// to 16 characters, "Mflops: %8.2f", and "    (SIZE)" where the kernel's
// size text is not empty.
void report_kernel_line(int k, double rate, const ProblemSizes* s);

// Prints the short help of --help: the usage line first, then the arguments,
// the exit statuses and where the manual is.
void report_help(FILE* out);

// A final attempt that lasted at least REPORT_SHARED_SECONDS of wall time
// and had the processor for less than REPORT_SHARED_SHARE of it shared the
// processor with another program.
constexpr double REPORT_SHARED_SECONDS = 0.1;
constexpr double REPORT_SHARED_SHARE = 0.9;

// Beyond this coefficient of variation between repetitions a kernel's rate
// is unstable.
constexpr double REPORT_UNSTABLE_CV = 0.05;

// Warns (into w) with one line naming the kernels whose final
// attempt was shorter than REPORT_PRECISE_SECONDS in any sample, one line
// for each kernel whose attempts stopped at the cycle cap short of
// min_time, and one for each kernel whose final attempt shared its
// processor (the lowest share among its samples). Nothing when every rate
// is precise. samples[rep * KERNEL_COUNT + k] is KERNELS[k]'s measurement
// in repetition rep; only the kernels in `selected` are read.
void report_warn_precision(Warnings* w, const Measurement* samples, int repeat, unsigned selected,
                           double min_time);

// Warns (into w) with one line for each cause that disturbed a sample of a
// selected kernel (measure_disturbed), in the order of CONDITIONS_CAUSES:
// the kernels it disturbed, its size (the largest among their samples) and
// what to do. Nothing when no sample was disturbed.
void report_warn_disturbed(Warnings* w, const Measurement* samples, int repeat,
                           unsigned selected);

// For repeat >= 2: one line per selected kernel on standard error with its minimum,
// maximum and coefficient of variation, then the verdict: a warning naming
// the unstable kernels, how many of their samples were disturbed and by
// what, and what to do (pinning only for a run that may use more than one
// processor; the frequency governor, when it lowers the clock), or a line
// saying the rates are stable.
void report_spread(Warnings* w, const Measurement* samples, int repeat, unsigned selected);

// Prints one line per kernel in the run order, four fields separated by
// tabs: its word, its name in the report, and its size in the report at the
// default and at the large sizes (empty where the report shows none).
void report_list_kernels(FILE* out);

// Flushes f and returns 0 when everything written to it so far has gone out;
// otherwise the error number of the failure (EIO when none is known).
int report_flushed(FILE* f);

// Flushes standard output and, if any of the report could not be written,
// ends the process with status 1 after "veltrix2: cannot write the report:
// <reason>" on standard error.
void report_check_written();

// With --precision: one line per selected kernel on standard error with its
// median, its 95 % interval (its ends, and how far each lies from the
// median in per cent), the samples and how many of them were disturbed;
// then, when sampling stopped at a limit with kernels still wider than
// ±P %, one warning naming them and the limit.
void report_intervals(Warnings* w, const KernelRuns* runs, const Options* o);
