// The benchmark's run: command line, header, the five measurements in the
// run order of the kernel table on the one shared generator (repeated with
// --repeat, each time on the generator started afresh), the check of the
// answers, then the report and the record. Everything beyond the report
// (warnings, progress, the spread of repetitions) goes to standard error or
// to the record's file, so standard output and the exit status of a working
// run are what scripts expect. Every way out after the shared generator
// exists goes through the one release at the end.
#include "check/check.h"
#include "harness/cpus.h"
#include "harness/options.h"
#include "harness/record.h"
#include "harness/report.h"
#include "harness/runs.h"
#include "harness/statistics.h"
#include "harness/build.h"
#include "harness/watch.h"
#include "measure/measure.h"
#include "support/fatal.h"
#include "support/random.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// One warning line each for a minimum time that is not wholly a number and
// for arguments that are ignored.
static void warn_arguments(RunRecord* r, const char* const* argv, const Options* o) {
    if (o->not_a_number != 0) {
        record_warn(r, "minimum time '%s' is not a number; read as %.2f", argv[o->not_a_number],
                    o->min_time);
    }
    if (o->first_ignored != 0) {
        record_warn(r, "ignored %s '%s'%s", o->ignored == 1 ? "argument" : "arguments",
                    argv[o->first_ignored], o->ignored == 1 ? "" : " and after");
    }
}

// Prints kernel k's diagnostic lines, if it has any, on standard output
// (when to_stdout) and keeps the first ones for the record.
static void print_diagnostics(RunRecord* r, int k, const Measurement* m, const ProblemSizes* s,
                              bool to_stdout) {
    const Kernel* kernel = KERNELS[k];
    if (kernel->diagnostics == nullptr) {
        return;
    }
    KernelDiagnostics d;
    kernel->diagnostics(m, kernel_sizes(s, k), &d);
    for (int i = 0; to_stdout && i < d.count; i++) {
        printf("%s\n", d.lines[i]);
    }
    if (!r->diagnosed[k]) {
        r->diagnosed[k] = true;
        r->diagnostics[k] = d;
    }
}

// The whole benchmark with the parsed options: returns the exit status.
static int run(RunRecord* r, const Options* o, RandomStream** shared) {
    if (o->json_path != nullptr && !record_open(r, o->json_path)) {
        return 1;
    }
    if (!build_is_optimised()) {
        record_warn(r, "this build is not optimised; its rates are not meaningful");
    }
    warn_arguments(r, r->argv, o);

    print_header();
    report_min_time(o->min_time);
    // Flushed now so the start of the run shows at once, and checked: a
    // report that cannot be written is not worth measuring.
    report_check_written();

    const ProblemSizes* s = sizes_of_set(o->size_set);
    Watch watch;
    watch_start(&watch, watch_terminal());
    RecordRun record = {};
    record.sizes = s;
    record.size_set = o->size_set;
    record.min_time = o->min_time;
    record.repeat = o->repeat;
    KernelRuns runs = {};
    CpuRuns cpus = {};
    Results results = {};
    bool wrong = false;
    if (o->cpus == OPTIONS_CPUS_ONE) {
        runs_measure(o, shared, &watch, &runs);
        for (int k = 0; k < KERNEL_COUNT; k++) {
            print_diagnostics(r, k, &runs.samples[runs.representative[k] * KERNEL_COUNT + k], s,
                              true);
            results.rates[k] = runs.medians[k];
        }
        wrong = runs.wrong;
        record.samples = runs.samples;
        record.verdicts = runs.verdicts;
    } else {
        cpus_measure(o, &watch, &cpus);
        wrong = cpus.wrong;
        for (int i = 0; i < cpus.count; i++) {
            const KernelRuns* c = &cpus.cpus[i].runs;
            for (int k = 0; k < KERNEL_COUNT; k++) {
                print_diagnostics(r, k, &c->samples[c->representative[k] * KERNEL_COUNT + k], s,
                                  false);
            }
        }
        record.cpus = &cpus;
        record.cpu_mode = o->cpus == OPTIONS_CPUS_EACH ? "each" : "all";
    }
    record.rates = results.rates;
    int status = wrong ? 1 : 0;
    if (o->cpus != OPTIONS_CPUS_ONE) {
        cpus_print(&cpus);
    } else if (!wrong) {
        results.composite = statistics_composite(results.rates);
        report_print(&results, s);
    }
    report_check_written();
    if (o->cpus == OPTIONS_CPUS_ONE && !wrong) {
        report_warn_precision(r, runs.samples, o->repeat, o->min_time);
        report_spread(r, runs.samples, o->repeat);
    }
    record.reported = o->cpus == OPTIONS_CPUS_ONE && !wrong;
    record.composite = results.composite;
    record.exit_status = status;
    if (!record_finish(r, &record)) {
        status = 1;
    }
    runs_release(&runs);
    cpus_release(&cpus);
    return status;
}

// The message for a refused option, then the usage line.
static void refuse_option(OptionsAction action, const char* const* argv, const Options* o) {
    const char* word = argv[o->bad_argument];
    if (action == OPTIONS_UNKNOWN) {
        const char* meant = options_suggestion(word);
        if (meant != nullptr) {
            fprintf(stderr, "veltrix2: unknown option '%s' (did you mean %s?)\n", word, meant);
        } else {
            fprintf(stderr, "veltrix2: unknown option '%s'\n", word);
        }
    } else if (action == OPTIONS_NO_VALUE) {
        fprintf(stderr, "veltrix2: option '%s' needs a value\n", word);
    } else if (action == OPTIONS_BAD_REPEAT) {
        fprintf(stderr, "veltrix2: --repeat needs a whole number from 1 to %d: '%s'\n",
                OPTIONS_REPEAT_MAX, word);
    } else {
        fputs("veltrix2: --each-cpu and --all-cpus cannot be combined\n", stderr);
    }
    fputs(OPTIONS_USAGE_LINE, stderr);
}

int main(int argc, char** argv) {
    RandomStream* shared = random_new(SHARED_SEED);
    if (shared == nullptr) {
        fatal_no_memory("the shared generator");
    }
    RunRecord record;
    record_start(&record, argc, argv);
    Options o;
    int status = 0;
    OptionsAction action = options_parse(argc, argv, &o);
    switch (action) {
    case OPTIONS_USAGE:
        fputs(OPTIONS_USAGE_LINE, stderr);
        status = report_flushed(stderr) == 0 ? 0 : 1;
        break;
    case OPTIONS_HELP:
        report_help(stdout);
        report_check_written();
        break;
    case OPTIONS_VERSION:
        build_print(stdout);
        report_check_written();
        break;
    case OPTIONS_LIST_KERNELS:
        report_list_kernels(stdout);
        report_check_written();
        break;
    case OPTIONS_BAD_TIME:
        fprintf(stderr, "veltrix2: minimum time must be a finite number: %s\n",
                argv[o.bad_argument]);
        fputs(OPTIONS_USAGE_LINE, stderr);
        status = 1;
        break;
    case OPTIONS_UNKNOWN:
    case OPTIONS_NO_VALUE:
    case OPTIONS_BAD_REPEAT:
    case OPTIONS_BAD_CPUS:
        refuse_option(action, argv, &o);
        status = 1;
        break;
    case OPTIONS_NO_MEMORY:
        fatal_no_memory("the command line");
    case OPTIONS_RUN:
        status = run(&record, &o, &shared);
        break;
    }
    record_end(&record);
    random_delete(shared);
    return status;
}
