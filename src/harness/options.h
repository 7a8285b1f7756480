#pragma once

#include "measure/sizes.h"

// The command line: "[-large] [minimum_time]", or "-help" / "-h" for the
// usage line, and the program's own options, each beginning with "--",
// taken out wherever they stand: --help, --version, --list-kernels,
// --json FILE, --repeat N, --repeat-in-process N, --precision P,
// --max-repeat N, --max-seconds S, --kernel WORDS, --each-cpu, --all-cpus.
// What remains is read as "[-large] [minimum_time]".

constexpr double MIN_TIME_DEFAULT = 2.0;

// The most repetitions --repeat accepts.
constexpr int OPTIONS_REPEAT_MAX = 1000;

// --precision: the widest half-width asked for, in percent of the median;
// the fewest and the most samples --max-repeat accepts (below the fewest
// no 95 % interval exists), its default, and --max-seconds' default and
// largest value.
constexpr double OPTIONS_PRECISION_MAX = 50.0;
constexpr int OPTIONS_MAX_REPEAT_MIN = 6;
constexpr int OPTIONS_MAX_REPEAT_DEFAULT = 100;
constexpr double OPTIONS_MAX_SECONDS_DEFAULT = 600.0;
constexpr double OPTIONS_MAX_SECONDS_MAX = 86400.0;

// Which processors the run measures.
enum OptionsCpus {
    OPTIONS_CPUS_ONE = 0,  // wherever the scheduler runs it
    OPTIONS_CPUS_EACH = 1, // --each-cpu: each processor of the affinity set in turn
    OPTIONS_CPUS_ALL = 2,  // --all-cpus: every processor at once
};

// A value option given more than once: the last value is used.
struct OptionsRepeated {
    const char* name;    // "--json", "--repeat", ...
    const char* used;    // the last value
    const char* earlier; // the value before it
    int times;           // how often it was given
};

constexpr int OPTIONS_REPEATED_MAX = 8;

struct Options {
    SizeSet size_set;      // SIZE_SET_LARGE after "-large", else SIZE_SET_DEFAULT
    double min_time;       // seconds
    int bad_argument;      // argv index of a refused minimum time or option, else 0
    int not_a_number;      // argv index of a minimum time that is not wholly a
                           // number (read as atof reads it), else 0
    int first_ignored;     // argv index of the first ignored argument, else 0
    int ignored;           // how many arguments are ignored
    const char* json_path; // --json FILE, or null
    int repeat;            // --repeat N or --repeat-in-process N, else 1
    bool in_process;       // --repeat-in-process: the repetitions in this process
    bool workers;          // --repeat or --precision: each sample in a worker process
    double precision;      // --precision P (percent), else 0
    int max_repeat;        // --max-repeat N, else OPTIONS_MAX_REPEAT_DEFAULT
    double max_seconds;    // --max-seconds S, else OPTIONS_MAX_SECONDS_DEFAULT
    const char* bad_name;  // the option whose value is refused (OPTIONS_BAD_REPEAT,
                           // OPTIONS_BAD_NUMBER)
    const char* conflict[2]; // OPTIONS_CONFLICT: the two options, or the option
                             // and null when it needs --precision
    const char* kernels;   // --kernel WORDS as given (the caller reads the
                           // words), or null for every kernel
    OptionsCpus cpus;
    OptionsRepeated repeated[OPTIONS_REPEATED_MAX]; // in the order first repeated
    int repeated_count;
};

enum OptionsAction {
    OPTIONS_RUN = 0,        // run the benchmark with *o
    OPTIONS_USAGE = 1,      // print the usage line, exit status 0
    OPTIONS_BAD_TIME = 2,   // minimum time not finite: argv[o->bad_argument]
    OPTIONS_HELP = 3,       // print the short help on standard output
    OPTIONS_VERSION = 4,    // print the build's description on standard output
    OPTIONS_UNKNOWN = 5,    // argv[o->bad_argument] begins with "--" and is no option
    OPTIONS_NO_VALUE = 6,   // argv[o->bad_argument] needs a value and has none
    OPTIONS_BAD_REPEAT = 7, // the count of o->bad_name at argv[o->bad_argument] is refused
    OPTIONS_BAD_CPUS = 8,   // --each-cpu and --all-cpus together
    OPTIONS_NO_MEMORY = 9,  // no memory to read the command line
    OPTIONS_LIST_KERNELS = 10, // print the kernel table on standard output
    OPTIONS_BAD_JSON = 11,     // the file of --json at argv[o->bad_argument] is empty or
                               // begins with "--" (an option, not a file: ./--x names one)
    OPTIONS_BAD_NUMBER = 12,   // the value of o->bad_name (--precision, --max-seconds) at
                               // argv[o->bad_argument] is refused
    OPTIONS_CONFLICT = 13,     // two options that exclude each other (o->conflict)
};

// Fills *o from argv[1 .. argc-1]. "-help" or "-h" as the first argument
// wins over everything. Otherwise the words that begin with "--" (but a
// bare "--") are the program's options, wherever they stand; the value of
// a value option is the next word or follows an "=", and an
// option given twice keeps its last value (o->repeated says which). The
// first of --help, --version and --list-kernels wins over a run, after
// --each-cpu with --all-cpus and then the options that exclude each other
// (--precision with --repeat or --repeat-in-process or a processor option,
// --repeat with --repeat-in-process, --max-repeat or --max-seconds without
// --precision) are refused. Of the remaining words, the first is examined
// for "-large", and the one after that is the minimum time (atof: no number
// gives 0.0; words past it are ignored). Reads nothing but argv and prints
// nothing.
OptionsAction options_parse(int argc, const char* const* argv, Options* o);

// For an unknown option, the argument that was probably meant ("-large" for
// "--large"), or null.
const char* options_suggestion(const char* option);

// The usage line, printed to standard error.
constexpr const char OPTIONS_USAGE_LINE[] = "Usage: [-large] [minimum_time]\n";
