// The benchmark's run: command line, header, the five measurements in the
// run order of the kernel table on the one shared generator, the check of
// the answers, then the report. Everything beyond the report (warnings,
// progress) goes to standard error, so standard output and the exit status
// of a working run are what scripts expect. Every way out after the shared
// generator exists goes through the one release at the end.
#include "check/check.h"
#include "harness/options.h"
#include "harness/report.h"
#include "harness/version.h"
#include "harness/watch.h"
#include "measure/measure.h"
#include "support/fatal.h"
#include "support/random.h"

#include <stdio.h>

// One warning line each for a minimum time that is not wholly a number and
// for arguments that are ignored.
static void warn_arguments(const char* const* argv, int argc, const Options* o) {
    if (o->not_a_number != 0) {
        fprintf(stderr, "veltrix2: warning: minimum time '%s' is not a number; read as %.2f\n",
                argv[o->not_a_number], o->min_time);
    }
    if (o->first_ignored != 0) {
        int ignored = argc - o->first_ignored;
        fprintf(stderr, "veltrix2: warning: ignored %s '%s'%s\n",
                ignored == 1 ? "argument" : "arguments", argv[o->first_ignored],
                ignored == 1 ? "" : " and after");
    }
}

// The whole benchmark with the parsed options: returns the exit status.
static int run(int argc, char** argv, const Options* o, RandomStream* shared) {
    if (!build_is_optimised()) {
        fputs("veltrix2: warning: this build is not optimised; its rates are not meaningful\n",
              stderr);
    }
    warn_arguments(argv, argc, o);

    print_header();
    report_min_time(o->min_time);
    // Flushed now so the start of the run shows at once, and checked: a
    // report that cannot be written is not worth measuring.
    report_check_written();

    const ProblemSizes* s = &o->sizes;
    Watch watch;
    watch_start(&watch, watch_terminal());
    Measurement finals[KERNEL_COUNT];
    CheckVerdict verdicts[KERNEL_COUNT];
    Results results = {};
    for (int k = 0; k < KERNEL_COUNT; k++) {
        watch_kernel(&watch, k);
        void* problem = KERNELS[k]->build(s, shared);
        finals[k] = measure_problem(KERNELS[k], problem, s, o->min_time, &watch.loop);
        verdicts[k] = check_timed(s, k, problem);
        KERNELS[k]->release(problem);
        results.rates[k] = finals[k].rate;
        if (KERNELS[k]->print_diagnostics != nullptr) {
            KERNELS[k]->print_diagnostics(stdout, &finals[k], s);
        }
    }
    watch_step(&watch, "checking the answers");
    bool wrong = check_run(s, verdicts);
    watch_erase(&watch);
    if (wrong) {
        report_check_written();
        return 1;
    }
    results.composite = report_composite(&results);
    report_print(&results, s);
    report_check_written();
    report_warn_precision(finals, o->min_time);
    return 0;
}

int main(int argc, char** argv) {
    RandomStream* shared = random_new(SHARED_SEED);
    if (shared == nullptr) {
        fatal_no_memory("the shared generator");
    }
    Options o;
    int status = 0;
    switch (options_parse(argc, argv, &o)) {
    case OPTIONS_USAGE:
        fputs(OPTIONS_USAGE_LINE, stderr);
        status = report_flushed(stderr) == 0 ? 0 : 1;
        break;
    case OPTIONS_HELP:
        report_help(stdout);
        report_check_written();
        break;
    case OPTIONS_VERSION:
        print_version(stdout);
        report_check_written();
        break;
    case OPTIONS_BAD_TIME:
        fprintf(stderr, "veltrix2: minimum time must be a finite number: %s\n",
                argv[o.bad_argument]);
        fputs(OPTIONS_USAGE_LINE, stderr);
        status = 1;
        break;
    case OPTIONS_RUN:
        status = run(argc, argv, &o, shared);
        break;
    }
    random_delete(shared);
    return status;
}
