// The minimum time keeps atof's reading of any text; only the values that
// would never end a measurement, NaN and the infinities, are refused.
#include "harness/options.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

OptionsAction options_parse(int argc, const char* const* argv, Options* o) {
    o->sizes = SIZES_DEFAULT;
    o->min_time = MIN_TIME_DEFAULT;
    o->bad_argument = 0;
    if (argc <= 1) {
        return OPTIONS_RUN;
    }
    int position = 1;
    if (strcmp(argv[1], "-help") == 0 || strcmp(argv[1], "-h") == 0) {
        return OPTIONS_USAGE;
    }
    if (strcmp(argv[1], "-large") == 0) {
        o->sizes = SIZES_LARGE;
        position = 2;
    }
    if (position < argc) {
        o->min_time = atof(argv[position]);
        if (!isfinite(o->min_time)) {
            o->bad_argument = position;
            return OPTIONS_BAD_TIME;
        }
    }
    return OPTIONS_RUN;
}
