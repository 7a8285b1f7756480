// Fixed-width text: scripts parse these lines, so every format is exact.
#include "harness/report.h"

#include "harness/machine.h"
#include "harness/options.h"
#include "harness/statistics.h"
#include "support/fatal.h"

#include <errno.h>
#include <sched.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Turns measured samples into the text a user reads: fixed-width report lines on standard output,
// with spreads, intervals and warnings kept apart from them. Samples arrive as one flat array, a
// row of KERNEL_COUNT entries per repetition, and sets of kernels travel as bit masks that
// kernel_join_names turns into words. report_disturbance reduces the samples to one summary per
// cause, which report_warn_disturbed words as advice and report_spread uses to explain unstable
// rates. No state is kept between calls. The printf calls for the report ignore their results, so
// report_check_written has to run after the last of them to catch a failed write.
static_assert(sizeof(HEADER_ADDRESS) - 1 <= 29, "header line 2 must be 66 characters");
static_assert(sizeof(HEADER_CONTACT) - 1 <= 18, "header line 3 must be 66 characters");

void print_header() {
    printf("**                                                              **\n");
    printf("** Veltrix2 Numeric Benchmark, see %-29s**\n", HEADER_ADDRESS);
    // The empty string printed with width %*s supplies the padding after the closing parenthesis:
    // a contact of 17 characters gets one space. The width is cast because %* takes an int, while
    // sizeof gives a size_t.
    printf("** for details. (Results can be submitted to %s)%*s**\n", HEADER_CONTACT,
           (int)(18 - (sizeof(HEADER_CONTACT) - 1)), "");
    printf("**                                                              **\n");
}

void report_min_time(double min_time) {
    printf("Using %10.2f seconds min time per kenel.\n", min_time);
}

// The size text is written by the kernel itself into a local buffer, and an empty text means that
// the line ends after the rate, without parentheses.
void report_kernel_line(int k, double rate, const ProblemSizes* s) {
    const Kernel* kernel = KERNELS[k];
    char size[64];
    kernel->size_text(kernel_sizes(s, k), size, (int)sizeof size);
    printf("%-16sMflops: %8.2f", kernel->label, rate);
    if (size[0] != '\0') {
        printf("    (%s)", size);
    }
    printf("\n");
}

void report_print(const Results* r, const ProblemSizes* s) {
    if (r->selected == KERNEL_ALL) {
        printf("Composite Score:        %8.2f\n", r->composite);
    }
    for (int k = 0; k < KERNEL_COUNT; k++) {
        if ((r->selected & (1u << k)) != 0) {
            report_kernel_line(k, r->rates[k], s);
        }
    }
}

// Works in two passes: the first collects every kernel with a too short sample into one mask for a
// single warning, the second looks at each selected kernel alone, because the cap and sharing
// warnings carry figures of their own.
void report_warn_precision(Warnings* w, const Measurement* samples, int repeat, unsigned selected,
                           double min_time) {
    unsigned imprecise = 0;
    for (int i = 0; i < repeat * KERNEL_COUNT; i++) {
        if (samples[i].seconds < REPORT_PRECISE_SECONDS) {
            // The remainder recovers k from the flat index rep * KERNEL_COUNT + k, so one short
            // sample in any repetition is enough to mark the kernel.
            imprecise |= 1u << (i % KERNEL_COUNT);
        }
    }
    // The loop above also visits the entries of kernels that were not selected. Those stay zero in
    // an array from runs_begin and would count as too short, so this mask has to come before the
    // test.
    imprecise &= selected;
    if (imprecise != 0) {
        char names[128];
        kernel_join_names(imprecise, names, (int)sizeof names);
        warn(w,
                    "%s: final attempt under %.1f s, rate not precise; use a minimum time of at "
                    "least %.1f",
                    names, REPORT_PRECISE_SECONDS, REPORT_PRECISE_SECONDS);
    }
    for (int k = 0; k < KERNEL_COUNT; k++) {
        if ((selected & (1u << k)) == 0) {
            continue;
        }
        // Starting at 1.0 means that a kernel with no sample long enough to judge gives no sharing
        // warning.
        double share = 1.0;
        bool capped = false;
        const Measurement* capped_at = nullptr;
        for (int rep = 0; rep < repeat; rep++) {
            const Measurement& m = samples[rep * KERNEL_COUNT + k];
            // Reaching the cap matters only when the time also fell short; a sample that hit the
            // cap after min_time is complete. The first such sample is kept, and its seconds are
            // the ones the warning quotes.
            if (m.cycles >= LOOP_CYCLES_MAX && m.seconds < min_time && !capped) {
                capped = true;
                capped_at = &m;
            }
            // The lowest share wins: 1.7 s in 2.0 s of wall time gives 0.85, which is below 0.9
            // and is reported as 85 %. Testing the wall time first also keeps a zero out of the
            // division.
            if (m.wall_seconds >= REPORT_SHARED_SECONDS && m.seconds / m.wall_seconds < share) {
                share = m.seconds / m.wall_seconds;
            }
        }
        if (capped) {
            warn(w,
                        "%s: stopped at the cap of %d repetitions after %.2f s, short of the minimum "
                        "time of %.2f s",
                        KERNELS[k]->name, LOOP_CYCLES_MAX, capped_at->seconds, min_time);
        }
        if (share < REPORT_SHARED_SHARE) {
            warn(w,
                        "%s had the processor for %.0f %% of its time: another program shared "
                        "it; its rate is not a quiet machine's",
                        KERNELS[k]->name, share * 100.0);
        }
    }
}

// For each cause, the kernels a sample of which it disturbed, and its
// size: the largest share, count or fall among those samples.
struct ReportDisturbance {
    // Both arrays are indexed by a cause's position in CONDITIONS_CAUSES, not by its bit value;
    // the bits inside each entry stand for kernels.
    unsigned kernels[CONDITIONS_CAUSE_COUNT];
    double size[CONDITIONS_CAUSE_COUNT];
    double from_mhz; // the frequency fall's start, of the largest fall
    int samples[KERNEL_COUNT]; // disturbed samples of each kernel
};

// Overwrites *d completely, so the caller need not clear it. The mask decides whose samples count:
// report_warn_disturbed passes the selected kernels, report_spread only the unstable ones.
static void report_disturbance(const Measurement* samples, int repeat, unsigned selected,
                               ReportDisturbance* d) {
    memset(d, 0, sizeof *d);
    for (int rep = 0; rep < repeat; rep++) {
        for (int k = 0; k < KERNEL_COUNT; k++) {
            if ((selected & (1u << k)) == 0) {
                continue;
            }
            const Measurement* m = &samples[rep * KERNEL_COUNT + k];
            const Conditions* c = &m->conditions;
            unsigned causes = measure_disturbed(m);
            if (causes != 0) {
                // Counted once per sample however many causes it had, so the total in
                // report_spread cannot exceed the number of samples it looked at.
                d->samples[k]++;
            }
            for (int i = 0; i < CONDITIONS_CAUSE_COUNT; i++) {
                unsigned bit = CONDITIONS_CAUSES[i].bit;
                if ((causes & bit) == 0) {
                    continue;
                }
                d->kernels[i] |= 1u << k;
                // The last arm takes the frequency fall without testing for it, so a cause added
                // to the table needs an arm of its own here or it would be sized in MHz.
                double size = bit == CONDITIONS_OTHERS_BUSY    ? c->others_busy
                              : bit == CONDITIONS_SIBLING_BUSY ? c->sibling_busy
                              : bit == CONDITIONS_STEAL        ? c->steal
                              : bit == CONDITIONS_INVOLUNTARY  ? (double)c->involuntary
                              : bit == CONDITIONS_THROTTLES    ? (double)c->throttles
                                                               : c->frequency_start_mhz -
                                                                     c->frequency_end_mhz;
                // The starting frequency is stored together with the fall so that both come from
                // the same sample. With falls from 3000 to 2400 and from 2800 to 2500 MHz, 600 and
                // 3000 are kept, and the warning can rebuild the end as 3000 - 600.
                if (size > d->size[i]) {
                    d->size[i] = size;
                    if (bit == CONDITIONS_FREQUENCY) {
                        d->from_mhz = c->frequency_start_mhz;
                    }
                }
            }
        }
    }
}

void report_warn_disturbed(Warnings* w, const Measurement* samples, int repeat,
                           unsigned selected) {
    ReportDisturbance d;
    report_disturbance(samples, repeat, selected, &d);
    for (int i = 0; i < CONDITIONS_CAUSE_COUNT; i++) {
        if (d.kernels[i] == 0) {
            continue;
        }
        char names[128];
        kernel_join_names(d.kernels[i], names, (int)sizeof names);
        // Clearing the lowest set bit leaves zero only when a single kernel is in the mask; an
        // empty mask was skipped above. The two phrases follow different rules: one kernel over
        // three repetitions reads "their final attempts" but "this kernel".
        bool one = (d.kernels[i] & (d.kernels[i] - 1)) == 0 && repeat == 1;
        const char* during = one ? "during its final attempt" : "during their final attempts";
        const char* these = (d.kernels[i] & (d.kernels[i] - 1)) == 0 ? "this kernel" : "these kernels";
        unsigned bit = CONDITIONS_CAUSES[i].bit;
        if (bit == CONDITIONS_OTHERS_BUSY) {
            warn(w,
                 "%s: the other processors were %.0f %% busy %s; shared caches and memory slow "
                 "%s: rerun on an idle machine",
                 names, d.size[i] * 100.0, during, these);
        } else if (bit == CONDITIONS_SIBLING_BUSY) {
            warn(w,
                 "%s: the processor's SMT sibling was %.0f %% busy %s; it shares the core's "
                 "caches and units: rerun with the sibling idle",
                 names, d.size[i] * 100.0, during);
        } else if (bit == CONDITIONS_STEAL) {
            warn(w,
                 "%s: the hypervisor took %.0f %% of the processor's time %s: rerun when the "
                 "host is idle",
                 names, d.size[i] * 100.0, during);
        } else if (bit == CONDITIONS_INVOLUNTARY) {
            warn(w,
                 "%s: other programs took the processor %.0f times %s: rerun on a processor "
                 "nothing else uses",
                 names, d.size[i], during);
        } else if (bit == CONDITIONS_FREQUENCY) {
            warn(w,
                 "%s: the processor's frequency fell from %.0f to %.0f MHz %s: use the "
                 "'performance' governor and let the machine cool",
                 names, d.from_mhz, d.from_mhz - d.size[i], during);
        } else {
            // Heat throttling is the arm without a test here, whereas report_disturbance leaves
            // the frequency fall for last; a new cause has to be added to both chains.
            warn(w, "%s: the processor was throttled for heat %.0f times %s: let the machine cool",
                 names, d.size[i], during);
        }
    }
}

// True when this process may run on one processor only.
static bool report_pinned() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The 0 asks about the calling thread. A failed call counts as not pinned, so the advice to
    // pin is then still given.
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1;
}

// A governor that lowers the clock under a light or bursty load.
static bool report_governor_lowers(const char* governor, const char* driver) {
    if (strcmp(governor, "ondemand") == 0 || strcmp(governor, "conservative") == 0 ||
        strcmp(governor, "schedutil") == 0) {
        return true;
    }
    // Under intel_pstate the name powersave stands for the driver's own load-following algorithm,
    // not for holding the lowest clock, so it is not blamed there.
    return strcmp(governor, "powersave") == 0 && strcmp(driver, "intel_pstate") != 0;
}

// Prints the figures of each selected kernel first and only then the verdict, since the mask of
// unstable kernels is complete only after the loop. A single repetition has no spread, hence the
// early return.
void report_spread(Warnings* w, const Measurement* samples, int repeat, unsigned selected) {
    if (repeat < 2) {
        return;
    }
    unsigned unstable = 0;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        if ((selected & (1u << k)) == 0) {
            continue;
        }
        Spread spread = statistics_spread(samples, repeat, k);
        // A coefficient of exactly REPORT_UNSTABLE_CV still counts as stable, which agrees with
        // the "or less" of the line printed below.
        if (spread.cv > REPORT_UNSTABLE_CV) {
            unstable |= 1u << k;
        }
        fprintf(stderr,
                "veltrix2: %s over %d repetitions: min %.2f, max %.2f Mflops, coefficient of "
                "variation %.1f %%\n",
                KERNELS[k]->name, repeat, spread.low, spread.high, spread.cv * 100.0);
    }
    if (unstable == 0) {
        fprintf(stderr, "veltrix2: stable: every kernel varies by %.0f %% or less\n",
                REPORT_UNSTABLE_CV * 100.0);
        return;
    }
    char names[128];
    kernel_join_names(unstable, names, (int)sizeof names);
    char governor[64];
    char driver[64];
    machine_governor(governor, (int)sizeof governor, driver, (int)sizeof driver);
    char why[192] = "";
    if (report_governor_lowers(governor, driver)) {
        snprintf(why, sizeof why,
                 "; the frequency governor '%s' lowers the clock under load: try 'performance'",
                 governor);
    }
    // The cause the conditions show: the disturbed samples of the unstable
    // kernels, and what disturbed them.
    ReportDisturbance d;
    report_disturbance(samples, repeat, unstable, &d);
    int disturbed = 0;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        disturbed += d.samples[k];
    }
    char cause[256] = "";
    if (disturbed > 0) {
        // The second number is every sample of the unstable kernels: two of them over five
        // repetitions make 10.
        int at = snprintf(cause, sizeof cause, " (%d of their %d samples disturbed:", disturbed,
                          repeat * __builtin_popcount(unstable));
        // These phrases are picked by position, so they must stand in the order of
        // CONDITIONS_CAUSES; reordering that table alone would name the wrong cause without a
        // compile error.
        const char* what[CONDITIONS_CAUSE_COUNT] = {
            "the other processors busy", "the SMT sibling busy", "the hypervisor's steal",
            "other programs on the processor", "the frequency falling", "heat throttling"};
        const char* sep = " ";
        for (int i = 0; i < CONDITIONS_CAUSE_COUNT; i++) {
            // snprintf returns the length the whole text would have had, so at can pass the end of
            // the buffer. Without this test the remaining size would wrap round to a huge size_t.
            if (d.kernels[i] != 0 && at < (int)sizeof cause) {
                at += snprintf(cause + at, sizeof cause - (size_t)at, "%s%s", sep, what[i]);
                sep = ", ";
            }
        }
        if (at < (int)sizeof cause) {
            snprintf(cause + at, sizeof cause - (size_t)at, ")");
        }
    }
    const char* pin = report_pinned() ? "" : ", pin the run to one processor (taskset -c N)";
    // cause, pin and why are each either empty or begin with their own separator, so the sentence
    // reads correctly with any of them left out.
    warn(w,
         "unstable: %s vary by more than %.0f %% between repetitions%s; run on a quiet "
         "machine%s, or use a longer minimum time%s",
         names, REPORT_UNSTABLE_CV * 100.0, cause, pin, why);
}

// Prints figures already worked out in runs.cpp, so the medians and intervals must have been
// filled in before this is called.
void report_intervals(Warnings* w, const KernelRuns* runs, const Options* o) {
    for (int k = 0; k < KERNEL_COUNT; k++) {
        if ((runs->selected & (1u << k)) == 0) {
            continue;
        }
        const MedianInterval* i = &runs->intervals[k];
        double median = runs->medians[k];
        // With too few samples there are no interval ends to show, so the line gives the median
        // and the count needed instead.
        if (!i->known) {
            fprintf(stderr,
                    "veltrix2: %s: median %.2f Mflops, no 95 %% interval from %d %s (%d are "
                    "needed)\n",
                    KERNELS[k]->name, median, runs->repeat,
                    runs->repeat == 1 ? "sample" : "samples", OPTIONS_MAX_REPEAT_MIN);
            continue;
        }
        // The ends are shown as signed distances from the median: 190 and 206 around 200 give -5.0
        // % and +3.0 %. A median of zero gives 0.0 instead of a division by zero.
        double below = median > 0.0 ? (i->low - median) / median * 100.0 : 0.0;
        double above = median > 0.0 ? (i->high - median) / median * 100.0 : 0.0;
        fprintf(stderr,
                "veltrix2: %s: median %.2f Mflops, 95 %% interval %.2f to %.2f (%+.1f %% to "
                "%+.1f %%), %d samples, %d disturbed\n",
                KERNELS[k]->name, median, i->low, i->high, below, above, runs->repeat,
                i->disturbed);
    }
    // runs_in_workers fills this mask only when a precision was asked for, so a plain repeated run
    // ends here.
    if (runs->wider == 0) {
        return;
    }
    char names[128];
    kernel_join_names(runs->wider, names, (int)sizeof names);
    // stopped_by stays null until a limit ends the sampling, so it is tested before strcmp. The
    // text must match the literal that runs_in_workers stores; any other value is reported as the
    // repeat limit.
    bool by_time = runs->stopped_by != nullptr && strcmp(runs->stopped_by, "--max-seconds") == 0;
    char limit[64];
    if (by_time) {
        snprintf(limit, sizeof limit, "--max-seconds %g", o->max_seconds);
    } else {
        snprintf(limit, sizeof limit, "--max-repeat %d", o->max_repeat);
    }
    warn(w,
         "precision: the 95 %% interval of %s is still wider than ±%g %% of the median after %d "
         "%s (%s reached)",
         names, o->precision, runs->repeat, runs->repeat == 1 ? "sample" : "samples", limit);
}

void report_help(FILE* out) {
    fputs(OPTIONS_USAGE_LINE, out);
    fputs("\n"
          "Measures the double-precision floating-point rate of this machine on one\n"
          "core with these kernels, in this order, and prints each rate in Mflops and\n"
          "their mean as a composite score:\n",
          out);
    // The list comes from KERNELS, so a kernel added to that table appears in the help in run
    // order.
    for (const Kernel* kernel : KERNELS) {
        fprintf(out, "  %-12s  %s\n", kernel->word, kernel->description);
    }
    // Written with fputs because the text holds bare per cent signs, which fprintf would read as
    // conversions. The defaults quoted in it, such as 2.0, 100 and 600, are plain text and have to
    // be changed here by hand.
    fputs("\n"
          "  -large        the large problem sizes (only as the first argument)\n"
          "  minimum_time  seconds each kernel's final attempt lasts at least (2.0)\n"
          "  -h, -help     print the usage line on standard error\n"
          "\n"
          "Options (anywhere on the line):\n"
          "  --json FILE   write a record of the run to FILE (JSON; also --json=FILE)\n"
          "  --repeat N    measure every kernel N times, each in a process of its own;\n"
          "                report the medians and the spread (on standard error)\n"
          "  --repeat-in-process N  the same, all in this process\n"
          "  --precision P  add samples until each median's 95 % interval is within\n"
          "                +-P % (up to --max-repeat N, 100, and --max-seconds S, 600)\n"
          "  --each-cpu    measure on each processor this process may use, in turn\n"
          "  --all-cpus    measure on every processor this process may use, at once\n"
          "  --kernel WORDS  measure only these kernels (comma-separated words as\n"
          "                above; no composite score)\n"
          "  --list-kernels  print each kernel's word, name and sizes, tab-separated\n"
          "  --help        print this help\n"
          "  --version     print the version and how this build was made\n"
          "\n"
          "Exit status: 0 after a full report (or a help text); 1 when there is no\n"
          "report: a minimum time that is not finite, memory exhausted, an answer that\n"
          "is wrong, a refused option, or a report or record that could not be written.\n"
          "\n"
          "A default run takes about half a minute. Full documentation: man veltrix2\n",
          out);
}

void report_list_kernels(FILE* out) {
    for (int k = 0; k < KERNEL_COUNT; k++) {
        const Kernel* kernel = KERNELS[k];
        char sizes[SIZE_SET_COUNT][64];
        // The set number serves both as row index and as SizeSet value, so the rows can be picked
        // by enumerator below. An empty size text still leaves its tab, which keeps the field
        // count constant for scripts.
        for (int set = 0; set < SIZE_SET_COUNT; set++) {
            kernel->size_text(kernel_sizes(sizes_of_set((SizeSet)set), k), sizes[set],
                              (int)sizeof sizes[set]);
        }
        fprintf(out, "%s\t%s\t%s\t%s\n", kernel->word, kernel->name, sizes[SIZE_SET_DEFAULT],
                sizes[SIZE_SET_LARGE]);
    }
}

int report_flushed(FILE* f) {
    // Cleared first so that an error number left by some earlier call is not taken for the reason
    // of this failure.
    errno = 0;
    // A flush can succeed although an earlier write already failed and lost data; the stream's
    // error flag remembers that. In that case errno may still be 0, and EIO stands in so that the
    // result is not mistaken for success.
    if (fflush(f) != 0 || ferror(f) != 0) {
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

void report_check_written() {
    // Output to a file or pipe is usually buffered, so a full disk may show only at this flush,
    // long after the printf calls returned.
    int error = report_flushed(stdout);
    if (error != 0) {
        fatal_error("cannot write the report: %s", strerror(error));
    }
}
