// The command line against a second reading of the manual's grammar, written
// plainly and apart from the program's: every line of up to four words from
// a vocabulary of options, their near misses (a prefix, a longer word, a
// value glued on) and values that are and are not numbers, each parsed by
// both and compared field by field.
//
// The grammar, as the manual gives it: "-h" or "-help" as the very first
// word wins over everything. Otherwise every word that begins with "--" and
// is longer than "--" is one of the program's options, wherever it stands:
// --help, --version, --each-cpu, --all-cpus exactly, --json FILE,
// --repeat N, --repeat-in-process N, --max-repeat N, --precision P and
// --max-seconds S (the value the next word, or after "=" in the same word;
// none is refused; a FILE that is empty or begins with "--" is refused). N
// is a whole number from 1 (6 for --max-repeat) to 1000, written in digits
// and nothing else; P and S are digits with at most one decimal point
// between digits, above 0 and at most 50 (P) or 86400 (S). Any other such
// word is refused. The first refused word from the left is the one named;
// --each-cpu with --all-cpus is refused after that; then --precision with
// --repeat, --repeat-in-process, --each-cpu or --all-cpus, --repeat with
// --repeat-in-process, and --max-repeat or --max-seconds without
// --precision; then the first of --help and --version is answered. What remains is
// "[-large] [minimum_time]": the first remaining word is examined for
// "-large", the next is the minimum time as atof reads it (not finite:
// refused), and words after it are ignored.
//
// Lines that give an option twice, or give --json or --repeat a word that
// begins with "--" as its value, are left to the record's tests, which pin
// what such lines do.
#include "harness/options.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

struct Expected {
    OptionsAction action = OPTIONS_RUN;
    bool large = false;
    double min_time = MIN_TIME_DEFAULT;
    bool has_json = false;
    std::string json;
    int repeat = 1;
    bool in_process = false;
    bool workers = false;
    double precision = 0.0;
    int max_repeat = 100;
    double max_seconds = 600.0;
    OptionsCpus cpus = OPTIONS_CPUS_ONE;
    int bad_argument = 0;
    int not_a_number = 0;
    int first_ignored = 0;
    int ignored = 0;
};

bool starts_with(const std::string& word, const std::string& prefix) {
    return word.compare(0, prefix.size(), prefix) == 0;
}

bool digits_only(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits with at most one point between digits.
bool decimal(const std::string& text) {
    size_t point = text.find('.');
    if (point == std::string::npos) {
        return digits_only(text);
    }
    return digits_only(text.substr(0, point)) && digits_only(text.substr(point + 1));
}

// Whole, as strtod reads one number with white space at most around it.
bool wholly_a_number(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    strtod(start, &end);
    if (end == start) {
        return false;
    }
    while (*end == ' ' || (*end >= '\t' && *end <= '\r')) {
        end++;
    }
    return *end == '\0';
}

// args[0] is the program's name.
Expected read_plainly(const std::vector<std::string>& args) {
    Expected e;
    int n = (int)args.size();
    if (n > 1 && (args[1] == "-h" || args[1] == "-help")) {
        e.action = OPTIONS_USAGE;
        return e;
    }
    std::vector<int> rest;
    OptionsAction answer = OPTIONS_RUN;
    bool each = false;
    bool all = false;
    bool given_repeat = false;
    bool given_in_process = false;
    bool given_precision = false;
    bool given_max_repeat = false;
    bool given_max_seconds = false;
    for (int i = 1; i < n; i++) {
        const std::string& word = args[i];
        if (!starts_with(word, "--") || word == "--") {
            rest.push_back(i);
            continue;
        }
        if (word == "--help" || word == "--version") {
            if (answer == OPTIONS_RUN) {
                answer = word == "--help" ? OPTIONS_HELP : OPTIONS_VERSION;
            }
            continue;
        }
        if (word == "--each-cpu" || word == "--all-cpus") {
            (word == "--each-cpu" ? each : all) = true;
            continue;
        }
        std::string name = word.substr(0, word.find('='));
        if (name != "--json" && name != "--repeat" && name != "--repeat-in-process" &&
            name != "--max-repeat" && name != "--precision" && name != "--max-seconds") {
            e.action = OPTIONS_UNKNOWN;
            e.bad_argument = i;
            return e;
        }
        int at = i;
        std::string value;
        bool given;
        if (word.size() > name.size()) {
            value = word.substr(name.size() + 1);
            given = !value.empty();
        } else {
            given = i + 1 < n;
            if (given) {
                value = args[++i];
            }
        }
        if (!given) {
            e.action = OPTIONS_NO_VALUE;
            e.bad_argument = at;
            return e;
        }
        if (name == "--json" && (value.empty() || starts_with(value, "--"))) {
            // No file name: an empty one, or an option.
            e.action = OPTIONS_BAD_JSON;
            e.bad_argument = i;
            return e;
        }
        if (name == "--json") {
            e.has_json = true;
            e.json = value;
        } else if (name == "--precision" || name == "--max-seconds") {
            double most = name == "--precision" ? 50.0 : 86400.0;
            double number = decimal(value) ? strtod(value.c_str(), nullptr) : 0.0;
            if (!(number > 0.0 && number <= most)) {
                e.action = OPTIONS_BAD_NUMBER;
                e.bad_argument = i;
                return e;
            }
            (name == "--precision" ? e.precision : e.max_seconds) = number;
            (name == "--precision" ? given_precision : given_max_seconds) = true;
        } else {
            int least = name == "--max-repeat" ? 6 : 1;
            if (!(digits_only(value) && value.size() <= 4 && atoi(value.c_str()) >= least &&
                  atoi(value.c_str()) <= 1000)) {
                e.action = OPTIONS_BAD_REPEAT;
                e.bad_argument = i;
                return e;
            }
            if (name == "--max-repeat") {
                e.max_repeat = atoi(value.c_str());
                given_max_repeat = true;
            } else {
                e.repeat = atoi(value.c_str());
                (name == "--repeat" ? given_repeat : given_in_process) = true;
            }
        }
    }
    if (each && all) {
        e.action = OPTIONS_BAD_CPUS;
        return e;
    }
    if ((given_precision && (given_repeat || given_in_process || each || all)) ||
        (given_repeat && given_in_process) ||
        ((given_max_repeat || given_max_seconds) && !given_precision)) {
        e.action = OPTIONS_CONFLICT;
        return e;
    }
    e.in_process = given_in_process;
    e.workers = given_repeat || given_precision;
    e.cpus = each ? OPTIONS_CPUS_EACH : all ? OPTIONS_CPUS_ALL : OPTIONS_CPUS_ONE;
    e.action = answer;
    if (answer != OPTIONS_RUN) {
        return e;
    }
    size_t next = 0;
    if (next < rest.size() && args[rest[next]] == "-large") {
        e.large = true;
        next++;
    }
    if (next < rest.size()) {
        int at = rest[next];
        e.min_time = atof(args[at].c_str());
        if (!isfinite(e.min_time)) {
            e.action = OPTIONS_BAD_TIME;
            e.bad_argument = at;
            return e;
        }
        e.not_a_number = wholly_a_number(args[at]) ? 0 : at;
        if (next + 1 < rest.size()) {
            e.first_ignored = rest[next + 1];
            e.ignored = (int)(rest.size() - next - 1);
        }
    }
    return e;
}

// Lines the record's tests pin: an option given twice, or a value-taking
// option followed by a word that begins with "--".
bool left_to_the_record(const std::vector<std::string>& args) {
    std::vector<std::string> names;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string& word = args[i];
        if (!starts_with(word, "--") || word == "--") {
            continue;
        }
        std::string name = word.substr(0, word.find('='));
        for (const std::string& seen : names) {
            if (seen == name) {
                return true;
            }
        }
        names.push_back(name);
        if ((word == "--json" || word == "--repeat" || word == "--repeat-in-process" ||
             word == "--max-repeat" || word == "--precision" || word == "--max-seconds") &&
            i + 1 < args.size() && starts_with(args[i + 1], "--")) {
            return true;
        }
    }
    return false;
}

std::string shown(const std::vector<std::string>& args) {
    std::string text;
    for (size_t i = 1; i < args.size(); i++) {
        text += "[" + args[i] + "]";
    }
    return text.empty() ? "(none)" : text;
}

void compare(const std::vector<std::string>& args, int* compared) {
    if (left_to_the_record(args)) {
        return;
    }
    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    Options o;
    OptionsAction action = options_parse((int)argv.size(), argv.data(), &o);
    Expected e = read_plainly(args);
    ++*compared;
    ASSERT_EQ(action, e.action) << shown(args);
    switch (action) {
    case OPTIONS_RUN:
        ASSERT_EQ(o.size_set, e.large ? SIZE_SET_LARGE : SIZE_SET_DEFAULT) << shown(args);
        ASSERT_EQ(o.min_time, e.min_time) << shown(args);
        ASSERT_EQ(o.json_path != nullptr, e.has_json) << shown(args);
        if (e.has_json) {
            ASSERT_EQ(o.json_path, e.json) << shown(args);
        }
        ASSERT_EQ(o.repeat, e.repeat) << shown(args);
        ASSERT_EQ(o.in_process, e.in_process) << shown(args);
        ASSERT_EQ(o.workers, e.workers) << shown(args);
        ASSERT_EQ(o.precision, e.precision) << shown(args);
        ASSERT_EQ(o.max_repeat, e.max_repeat) << shown(args);
        ASSERT_EQ(o.max_seconds, e.max_seconds) << shown(args);
        ASSERT_EQ(o.cpus, e.cpus) << shown(args);
        ASSERT_EQ(o.bad_argument, 0) << shown(args);
        ASSERT_EQ(o.not_a_number, e.not_a_number) << shown(args);
        ASSERT_EQ(o.first_ignored, e.first_ignored) << shown(args);
        if (e.first_ignored != 0) {
            ASSERT_EQ(o.ignored, e.ignored) << shown(args);
        }
        break;
    case OPTIONS_BAD_TIME:
        ASSERT_EQ(o.size_set, e.large ? SIZE_SET_LARGE : SIZE_SET_DEFAULT) << shown(args);
        ASSERT_EQ(o.bad_argument, e.bad_argument) << shown(args);
        break;
    case OPTIONS_UNKNOWN:
    case OPTIONS_NO_VALUE:
    case OPTIONS_BAD_REPEAT:
    case OPTIONS_BAD_NUMBER:
        ASSERT_EQ(o.bad_argument, e.bad_argument) << shown(args);
        break;
    default:
        break;
    }
}

// Compares every line of `start` followed by `length` words of `words`.
void compare_every_line(const std::vector<std::string>& start,
                        const std::vector<std::string>& words, size_t length, int* compared) {
    std::vector<size_t> at(length, 0);
    std::vector<std::string> args;
    for (;;) {
        args = start;
        for (size_t i : at) {
            args.push_back(words[i]);
        }
        compare(args, compared);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        size_t d = 0;
        while (d < length && ++at[d] == words.size()) {
            at[d++] = 0;
        }
        if (d == length) {
            return;
        }
    }
}

} // namespace

TEST(OptionsGrammar, EveryShortLineReadsAsTheManualSays) {
    const std::vector<std::string> words = {
        "-large",     "-h",      "-help",    "--help",      "--version", "--each-cpu",
        "--all-cpus", "--json",  "--json=r", "--json=",     "--repeat",  "--repeat=7",
        "--repeats",  "--repea", "--jsonr",  "--repeat=7x", "--each",    "--large",
        "7",          "1000",    "1001",     "7x",          " 7",        "+7",
        "0.5",        "nan",     "abc",      "--",          "-",         "",
        "--precision", "--precision=2", "--precision=50.1", "--repeat-in-process", "--max-repeat=6",
        "--max-repeat=5", "--max-seconds", "--precisio", "50", "2%", "1e1", ".5", "5.",
    };
    int compared = 0;
    // Every line of up to three words, and of four words whose first is one
    // of a few that change how the rest is read.
    for (size_t length = 0; length <= 3; length++) {
        compare_every_line({"veltrix2"}, words, length, &compared);
        if (HasFatalFailure()) {
            return;
        }
    }
    for (const char* first : {"-large", "--repeat", "--json", "7", "--precision"}) {
        compare_every_line({"veltrix2", first}, words, 3, &compared);
        if (HasFatalFailure()) {
            return;
        }
    }
    // Most lines are compared; the ones left out are the record's.
    EXPECT_GT(compared, 200000);
}
