// The minimum time keeps atof's reading of any text; only the values that
// would never end a measurement, NaN and the infinities, are refused. What
// the reading let pass (text that is not wholly a number, arguments that are
// ignored) is recorded for the caller to warn about.
#include "harness/options.h"

#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

// True when text is one number as strtod reads it, with white space at most
// around it.
static bool options_is_number(const char* text) {
    char* end = nullptr;
    strtod(text, &end);
    if (end == text) {
        return false;
    }
    while (*end != '\0' && isspace((unsigned char)*end)) {
        end++;
    }
    return *end == '\0';
}

OptionsAction options_parse(int argc, const char* const* argv, Options* o) {
    o->sizes = SIZES_DEFAULT;
    o->min_time = MIN_TIME_DEFAULT;
    o->bad_argument = 0;
    o->not_a_number = 0;
    o->first_ignored = 0;
    if (argc <= 1) {
        return OPTIONS_RUN;
    }
    int position = 1;
    if (strcmp(argv[1], "-help") == 0 || strcmp(argv[1], "-h") == 0) {
        return OPTIONS_USAGE;
    }
    if (strcmp(argv[1], "--help") == 0) {
        return OPTIONS_HELP;
    }
    if (strcmp(argv[1], "--version") == 0) {
        return OPTIONS_VERSION;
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
        if (!options_is_number(argv[position])) {
            o->not_a_number = position;
        }
        if (position + 1 < argc) {
            o->first_ignored = position + 1;
        }
    }
    return OPTIONS_RUN;
}
