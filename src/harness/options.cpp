// Two passes. The first takes out the words that begin with "--" (a bare
// "--" is an ordinary word) and reads them as options; the second reads
// what remains as "[-large] [minimum_time]": only the first word is looked
// at for "-large", and the next one is the minimum time. The
// minimum time keeps atof's reading of any text; only the values that would
// never end a measurement, NaN and the infinities, are refused. What the
// reading let pass (text that is not wholly a number, arguments that are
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

static bool options_is_option(const char* word) {
    return word[0] == '-' && word[1] == '-' && word[2] != '\0';
}

// The value of option `name` at argv[*i]: after "=" in the same word, or the
// next word (which *i then moves to). Null when word is not that option;
// *missing when it is but has no value.
static const char* options_value(int argc, const char* const* argv, int* i, const char* name,
                                 bool* missing) {
    const char* word = argv[*i];
    size_t length = strlen(name);
    if (strncmp(word, name, length) != 0) {
        return nullptr;
    }
    if (word[length] == '=') {
        *missing = word[length + 1] == '\0';
        return word + length + 1;
    }
    if (word[length] != '\0') {
        return nullptr;
    }
    if (*i + 1 >= argc) {
        *missing = true;
        return word;
    }
    *i += 1;
    return argv[*i];
}

// Notes that value option `name` is given again with `value`, `earlier`
// having been its value.
static void options_repeated(Options* o, const char* name, const char* earlier,
                             const char* value) {
    for (int i = 0; i < o->repeated_count; i++) {
        OptionsRepeated* r = &o->repeated[i];
        if (strcmp(r->name, name) == 0) {
            r->earlier = r->used;
            r->used = value;
            r->times++;
            return;
        }
    }
    if (o->repeated_count < OPTIONS_REPEATED_MAX) {
        o->repeated[o->repeated_count++] = OptionsRepeated{name, value, earlier, 2};
    }
}

// A whole number from least to OPTIONS_REPEAT_MAX in digits alone (no
// sign, no white space), else 0.
static int options_count(const char* text, int least) {
    if (!isdigit((unsigned char)text[0])) {
        return 0;
    }
    char* end = nullptr;
    long count = strtol(text, &end, 10);
    if (*end != '\0' || count < least || count > OPTIONS_REPEAT_MAX) {
        return 0;
    }
    return (int)count;
}

// A decimal number above 0 and at most most, written as digits with at
// most one point between digits (no sign, exponent or white space), else 0.
static double options_decimal(const char* text, double most) {
    const char* p = text;
    while (isdigit((unsigned char)*p)) {
        p++;
    }
    if (p == text) {
        return 0.0;
    }
    if (*p == '.') {
        const char* fraction = ++p;
        while (isdigit((unsigned char)*p)) {
            p++;
        }
        if (p == fraction) {
            return 0.0;
        }
    }
    if (*p != '\0') {
        return 0.0;
    }
    double value = strtod(text, nullptr);
    return value > 0.0 && value <= most ? value : 0.0;
}

// Reads the value of a counting option into *count; false (the refusal in
// *o) when it is refused. text_seen keeps the value last given, for the
// warning about an option given twice.
static bool options_take_count(Options* o, const char* name, const char* value, int at,
                               int least, int* count, const char** text_seen) {
    *count = options_count(value, least);
    if (*count == 0) {
        o->bad_argument = at;
        o->bad_name = name;
        return false;
    }
    if (*text_seen != nullptr) {
        options_repeated(o, name, *text_seen, value);
    }
    *text_seen = value;
    return true;
}

// As options_take_count, for a decimal option at most `most`.
static bool options_take_decimal(Options* o, const char* name, const char* value, int at,
                                 double most, double* number, const char** text_seen) {
    *number = options_decimal(value, most);
    if (*number == 0.0) {
        o->bad_argument = at;
        o->bad_name = name;
        return false;
    }
    if (*text_seen != nullptr) {
        options_repeated(o, name, *text_seen, value);
    }
    *text_seen = value;
    return true;
}

// The first pair of options given together that exclude each other, into
// o->conflict; false when there is none. given[i] is set for each of
// NAMES[i].
static bool options_conflict(Options* o, const bool* given) {
    static const char* const NAMES[] = {"--precision",  "--repeat",      "--repeat-in-process",
                                        "--max-repeat", "--max-seconds", "--each-cpu",
                                        "--all-cpus"};
    static const int PAIRS[][2] = {{0, 1}, {0, 2}, {0, 5}, {0, 6}, {1, 2}};
    for (const int* pair : PAIRS) {
        if (given[pair[0]] && given[pair[1]]) {
            o->conflict[0] = NAMES[pair[0]];
            o->conflict[1] = NAMES[pair[1]];
            return true;
        }
    }
    // --max-repeat, then --max-seconds, without --precision.
    int needs = given[3] ? 3 : given[4] ? 4 : -1;
    if (needs >= 0 && !given[0]) {
        o->conflict[0] = NAMES[needs];
        o->conflict[1] = nullptr;
        return true;
    }
    return false;
}

const char* options_suggestion(const char* option) {
    static const char* const SINGLE[] = {"-large", "-help", "-h"};
    for (const char* word : SINGLE) {
        if (strcmp(option + 1, word) == 0) {
            return word;
        }
    }
    return nullptr;
}

// Reads the options among argv, writes the indices of the other words to
// rest (their count to *count) and returns OPTIONS_RUN, or what refuses the
// command line, or the first of --help and --version.
static OptionsAction options_take(int argc, const char* const* argv, Options* o, int* rest,
                                  int* count) {
    OptionsAction wanted = OPTIONS_RUN;
    bool each = false;
    bool all = false;
    const char* repeat_text = nullptr;
    const char* in_process_text = nullptr;
    const char* precision_text = nullptr;
    const char* max_repeat_text = nullptr;
    const char* max_seconds_text = nullptr;
    *count = 0;
    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        if (!options_is_option(word)) {
            rest[(*count)++] = i;
            continue;
        }
        int at = i;
        bool missing = false;
        const char* value = nullptr;
        if (strcmp(word, "--help") == 0 || strcmp(word, "--version") == 0 ||
            strcmp(word, "--list-kernels") == 0) {
            if (wanted == OPTIONS_RUN) {
                wanted = word[2] == 'h'   ? OPTIONS_HELP
                         : word[2] == 'v' ? OPTIONS_VERSION
                                          : OPTIONS_LIST_KERNELS;
            }
        } else if (strcmp(word, "--each-cpu") == 0) {
            each = true;
        } else if (strcmp(word, "--all-cpus") == 0) {
            all = true;
        } else if ((value = options_value(argc, argv, &i, "--json", &missing)) != nullptr) {
            if (missing) {
                o->bad_argument = at;
                return OPTIONS_NO_VALUE;
            }
            if (value[0] == '\0' || (value[0] == '-' && value[1] == '-')) {
                o->bad_argument = i;
                return OPTIONS_BAD_JSON;
            }
            if (o->json_path != nullptr) {
                options_repeated(o, "--json", o->json_path, value);
            }
            o->json_path = value;
        } else if ((value = options_value(argc, argv, &i, "--kernel", &missing)) != nullptr) {
            // "--kernel=" is an empty list, which the caller refuses with
            // the known words.
            if (missing && strchr(argv[at], '=') == nullptr) {
                o->bad_argument = at;
                return OPTIONS_NO_VALUE;
            }
            if (o->kernels != nullptr) {
                options_repeated(o, "--kernel", o->kernels, value);
            }
            o->kernels = value;
        } else if ((value = options_value(argc, argv, &i, "--repeat", &missing)) != nullptr ||
                   (value = options_value(argc, argv, &i, "--repeat-in-process", &missing)) !=
                       nullptr) {
            if (missing) {
                o->bad_argument = at;
                return OPTIONS_NO_VALUE;
            }
            bool in_process = argv[at][8] == '-';
            if (!options_take_count(o, in_process ? "--repeat-in-process" : "--repeat", value, i, 1,
                                    &o->repeat, in_process ? &in_process_text : &repeat_text)) {
                return OPTIONS_BAD_REPEAT;
            }
        } else if ((value = options_value(argc, argv, &i, "--max-repeat", &missing)) != nullptr) {
            if (missing) {
                o->bad_argument = at;
                return OPTIONS_NO_VALUE;
            }
            if (!options_take_count(o, "--max-repeat", value, i, OPTIONS_MAX_REPEAT_MIN,
                                    &o->max_repeat, &max_repeat_text)) {
                return OPTIONS_BAD_REPEAT;
            }
        } else if ((value = options_value(argc, argv, &i, "--precision", &missing)) != nullptr ||
                   (value = options_value(argc, argv, &i, "--max-seconds", &missing)) != nullptr) {
            if (missing) {
                o->bad_argument = at;
                return OPTIONS_NO_VALUE;
            }
            bool precision = argv[at][2] == 'p';
            if (!options_take_decimal(o, precision ? "--precision" : "--max-seconds", value, i,
                                      precision ? OPTIONS_PRECISION_MAX : OPTIONS_MAX_SECONDS_MAX,
                                      precision ? &o->precision : &o->max_seconds,
                                      precision ? &precision_text : &max_seconds_text)) {
                return OPTIONS_BAD_NUMBER;
            }
        } else {
            o->bad_argument = at;
            return OPTIONS_UNKNOWN;
        }
    }
    if (each && all) {
        return OPTIONS_BAD_CPUS;
    }
    const bool given[] = {precision_text != nullptr,  repeat_text != nullptr,
                          in_process_text != nullptr, max_repeat_text != nullptr,
                          max_seconds_text != nullptr, each,
                          all};
    if (options_conflict(o, given)) {
        return OPTIONS_CONFLICT;
    }
    if (repeat_text == nullptr && in_process_text == nullptr) {
        o->repeat = 1;
    }
    o->in_process = in_process_text != nullptr;
    o->workers = repeat_text != nullptr || precision_text != nullptr;
    o->cpus = each ? OPTIONS_CPUS_EACH : all ? OPTIONS_CPUS_ALL : OPTIONS_CPUS_ONE;
    return wanted;
}

OptionsAction options_parse(int argc, const char* const* argv, Options* o) {
    o->size_set = SIZE_SET_DEFAULT;
    o->min_time = MIN_TIME_DEFAULT;
    o->bad_argument = 0;
    o->not_a_number = 0;
    o->first_ignored = 0;
    o->ignored = 0;
    o->json_path = nullptr;
    o->repeat = 1;
    o->in_process = false;
    o->workers = false;
    o->precision = 0.0;
    o->max_repeat = OPTIONS_MAX_REPEAT_DEFAULT;
    o->max_seconds = OPTIONS_MAX_SECONDS_DEFAULT;
    o->bad_name = nullptr;
    o->conflict[0] = nullptr;
    o->conflict[1] = nullptr;
    o->kernels = nullptr;
    o->cpus = OPTIONS_CPUS_ONE;
    o->repeated_count = 0;
    if (argc <= 1) {
        return OPTIONS_RUN;
    }
    if (strcmp(argv[1], "-help") == 0 || strcmp(argv[1], "-h") == 0) {
        return OPTIONS_USAGE;
    }
    int* rest = (int*)malloc(sizeof(int) * (size_t)argc);
    if (rest == nullptr) {
        return OPTIONS_NO_MEMORY;
    }
    int count = 0;
    OptionsAction action = options_take(argc, argv, o, rest, &count);
    if (action == OPTIONS_RUN && count > 0) {
        int position = 0;
        if (strcmp(argv[rest[0]], "-large") == 0) {
            o->size_set = SIZE_SET_LARGE;
            position = 1;
        }
        if (position < count) {
            int at = rest[position];
            o->min_time = atof(argv[at]);
            if (!isfinite(o->min_time)) {
                o->bad_argument = at;
                action = OPTIONS_BAD_TIME;
            } else {
                if (!options_is_number(argv[at])) {
                    o->not_a_number = at;
                }
                if (position + 1 < count) {
                    o->first_ignored = rest[position + 1];
                    o->ignored = count - position - 1;
                }
            }
        }
    }
    free(rest);
    return action;
}
