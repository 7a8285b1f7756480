// The benchmark's run: command line, header, the five measurements in their
// fixed order on the one shared generator, the check of the answers, then
// the report. Everything
// beyond the report (warnings, progress) goes to standard error, so standard
// output and the exit status of a working run are what scripts expect.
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

int main(int argc, char** argv) {
    Results results = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    RandomStream* shared = random_new(SHARED_SEED);
    if (shared == nullptr) {
        fatal_no_memory("the shared generator");
    }
    Options o;
    OptionsAction action = options_parse(argc, argv, &o);
    if (action == OPTIONS_USAGE) {
        fputs(OPTIONS_USAGE_LINE, stderr);
        random_delete(shared);
        return report_flushed(stderr) == 0 ? 0 : 1;
    }
    if (action == OPTIONS_HELP || action == OPTIONS_VERSION) {
        if (action == OPTIONS_HELP) {
            print_help(stdout);
        } else {
            print_version(stdout);
        }
        random_delete(shared);
        report_check_written();
        return 0;
    }
    if (action == OPTIONS_BAD_TIME) {
        fprintf(stderr, "veltrix2: minimum time must be a finite number: %s\n",
                argv[o.bad_argument]);
        fputs(OPTIONS_USAGE_LINE, stderr);
        random_delete(shared);
        return 1;
    }
    if (build_is_optimised() == 0) {
        fputs("veltrix2: warning: this build is not optimised; its rates are not meaningful\n",
              stderr);
    }
    warn_arguments(argv, argc, &o);

    print_header();
    print_min_time(o.min_time);
    // Flushed now so the start of the run shows at once, and checked: a
    // report that cannot be written is not worth measuring.
    report_check_written();

    Watch watch;
    watch_start(&watch, o.min_time, watch_terminal());
    const ProblemSizes& s = o.sizes;
    watch_kernel(&watch, 0);
    results.fft = measure_fft(s.fft_points, o.min_time, shared);
    watch_kernel(&watch, 1);
    results.sor = measure_sor(s.sor_side, o.min_time, shared);
    watch_kernel(&watch, 2);
    results.montecarlo = measure_montecarlo(o.min_time, shared);
    watch_kernel(&watch, 3);
    results.sparse = measure_sparse(s.sparse_order, s.sparse_nonzeros, o.min_time, shared);
    watch_kernel(&watch, 4);
    results.lu = measure_lu(s.lu_side, o.min_time, shared);
    watch_step(&watch, "checking the answers");
    int wrong = check_run(&s, WATCH_KERNEL_NAMES);
    watch_stop(&watch);
    if (wrong != 0) {
        random_delete(shared);
        report_check_written();
        return 1;
    }
    results.composite = report_composite(&results);

    print_report(&results, &s);
    random_delete(shared);
    report_check_written();
    watch_warn_precision(&watch);
    return 0;
}
