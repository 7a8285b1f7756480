#pragma once

#include "measure/sizes.h"

// The command line: "[-large] [minimum_time]", or "-help" / "-h" for the
// usage line, "--help" for a short help and "--version" for the build.

constexpr double MIN_TIME_DEFAULT = 2.0;

struct Options {
    ProblemSizes sizes; // SIZES_DEFAULT, or SIZES_LARGE after "-large"
    double min_time;    // seconds
    int bad_argument;   // argv index of a refused minimum time, else 0
    int not_a_number;   // argv index of a minimum time that is not wholly a
                        // number (read as atof reads it), else 0
    int first_ignored;  // argv index of the first ignored argument, else 0
};

enum OptionsAction {
    OPTIONS_RUN = 0,      // run the benchmark with *o
    OPTIONS_USAGE = 1,    // print the usage line, exit status 0
    OPTIONS_BAD_TIME = 2, // minimum time not finite: argv[o->bad_argument]
    OPTIONS_HELP = 3,     // print the short help on standard output
    OPTIONS_VERSION = 4,  // print the build's description on standard output
};

// Fills *o from argv[1 .. argc-1]: the default sizes, the large ones when the
// first argument is exactly "-large", and the minimum time from the argument
// after that (atof: no number gives 0.0; arguments past it are ignored). Only
// the first argument is examined for "-help", "-h", "--help", "--version" and
// "-large". Reads nothing but argv and prints nothing.
OptionsAction options_parse(int argc, const char* const* argv, Options* o);

// The usage line, printed to standard error.
constexpr const char OPTIONS_USAGE_LINE[] = "Usage: [-large] [minimum_time]\n";
