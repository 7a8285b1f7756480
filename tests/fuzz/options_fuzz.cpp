// libFuzzer target for the command line: the input is split at NUL bytes into
// arguments (at most 64), parsed, and the result checked against the rules a
// run relies on.
#include "harness/options.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args = {"veltrix2"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < 64; i++) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back((char)data[i]);
        }
    }
    if (size > 0 && args.size() < 64) {
        args.push_back(current);
    }
    std::vector<const char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);

    // The words that are not options, by their index: an option is a word
    // of "--" and more; the options with a value without "=" take the next
    // word (the kernels' list is judged after parsing, against the table).
    static const char* const VALUED[] = {"--json",      "--repeat",     "--kernel",
                                         "--repeat-in-process", "--precision",
                                         "--max-repeat", "--max-seconds"};
    auto valued = [](const std::string& a, bool glued) {
        for (const char* name : VALUED) {
            std::string n = name;
            if (glued ? a.compare(0, n.size() + 1, n + "=") == 0 : a == n) {
                return true;
            }
        }
        return false;
    };
    std::vector<size_t> rest;
    bool refused = false;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string& a = args[i];
        if (a.size() <= 2 || a.compare(0, 2, "--") != 0) {
            rest.push_back(i);
        } else if (valued(a, false) && i + 1 < args.size()) {
            i++;
            // A file name that is empty or begins with "--" is refused.
            const std::string& value = args[i];
            refused = refused || (a == "--json" && (value.empty() || value.compare(0, 2, "--") == 0));
        } else if (a != "--help" && a != "--version" && a != "--list-kernels" && a != "--each-cpu" &&
                   a != "--all-cpus" && !valued(a, true)) {
            refused = true;
        }
    }
    auto at = [&](size_t n) { return n < rest.size() ? (int)rest[n] : -1; };

    Options o;
    OptionsAction action = options_parse((int)args.size(), argv.data(), &o);
    bool large_first = !rest.empty() && args[rest[0]] == "-large";
    bool large = o.size_set == SIZE_SET_LARGE;
    bool sizes_ok = o.size_set == SIZE_SET_LARGE || o.size_set == SIZE_SET_DEFAULT;
    switch (action) {
    case OPTIONS_USAGE:
        if (args.size() < 2 || (args[1] != "-h" && args[1] != "-help")) {
            abort();
        }
        break;
    case OPTIONS_RUN:
        if (refused || !sizes_ok || !isfinite(o.min_time) || o.bad_argument != 0 ||
            large != large_first) {
            abort();
        }
        // The time is the first or second remaining word; anything after it
        // is ignored.
        if (o.not_a_number != 0 && o.not_a_number != at(large ? 1 : 0)) {
            abort();
        }
        if (o.first_ignored != 0 && o.first_ignored != at(large ? 2 : 1)) {
            abort();
        }
        if (o.precision < 0.0 || o.precision > OPTIONS_PRECISION_MAX ||
            o.max_repeat < OPTIONS_MAX_REPEAT_MIN || o.max_repeat > OPTIONS_REPEAT_MAX ||
            !(o.max_seconds > 0.0 && o.max_seconds <= OPTIONS_MAX_SECONDS_MAX) ||
            (o.precision > 0.0 && (o.in_process || !o.workers))) {
            abort();
        }
        if (o.repeat < 1 || o.repeat > OPTIONS_REPEAT_MAX) {
            abort();
        }
        break;
    case OPTIONS_HELP:
    case OPTIONS_VERSION:
    case OPTIONS_LIST_KERNELS:
        if (refused) {
            abort();
        }
        break;
    case OPTIONS_BAD_TIME:
        if (refused || !sizes_ok || o.bad_argument != at(large ? 1 : 0) ||
            isfinite(atof(argv[(size_t)o.bad_argument]))) {
            abort();
        }
        break;
    case OPTIONS_UNKNOWN:
    case OPTIONS_NO_VALUE:
    case OPTIONS_BAD_REPEAT:
    case OPTIONS_BAD_CPUS:
    case OPTIONS_BAD_JSON:
    case OPTIONS_BAD_NUMBER:
        if (o.bad_argument < 0 || (size_t)o.bad_argument >= args.size()) {
            abort();
        }
        break;
    case OPTIONS_CONFLICT:
        if (o.conflict[0] == nullptr) {
            abort();
        }
        break;
    default:
        abort();
    }
    return 0;
}
