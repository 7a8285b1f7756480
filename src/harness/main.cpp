// The benchmark's run: command line, header, the five measurements in their
// fixed order on the one shared generator, then the report.
#include "harness/options.h"
#include "harness/report.h"
#include "measure/measure.h"
#include "support/fatal.h"
#include "support/random.h"

#include <stdio.h>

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
        return 0;
    }
    if (action == OPTIONS_BAD_TIME) {
        fprintf(stderr, "veltrix2: minimum time must be a finite number: %s\n",
                argv[o.bad_argument]);
        fputs(OPTIONS_USAGE_LINE, stderr);
        random_delete(shared);
        return 1;
    }

    print_header();
    print_min_time(o.min_time);

    results.fft = measure_fft(o.sizes.fft_points, o.min_time, shared);
    results.sor = measure_sor(o.sizes.sor_side, o.min_time, shared);
    results.montecarlo = measure_montecarlo(o.min_time, shared);
    results.sparse =
        measure_sparse(o.sizes.sparse_order, o.sizes.sparse_nonzeros, o.min_time, shared);
    results.lu = measure_lu(o.sizes.lu_side, o.min_time, shared);
    results.composite = report_composite(&results);

    print_report(&results, &o.sizes);
    random_delete(shared);
    return 0;
}
