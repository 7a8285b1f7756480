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

    Options o;
    OptionsAction action = options_parse((int)args.size(), argv.data(), &o);
    bool large = o.sizes.fft_points == SIZES_LARGE.fft_points;
    const ProblemSizes& want = large ? SIZES_LARGE : SIZES_DEFAULT;
    bool sizes_ok = o.sizes.fft_points == want.fft_points && o.sizes.sor_side == want.sor_side &&
                    o.sizes.sparse_order == want.sparse_order &&
                    o.sizes.sparse_nonzeros == want.sparse_nonzeros &&
                    o.sizes.lu_side == want.lu_side;
    switch (action) {
    case OPTIONS_USAGE:
        if (args.size() < 2 || (args[1] != "-h" && args[1] != "-help")) {
            abort();
        }
        break;
    case OPTIONS_RUN:
        if (!sizes_ok || !isfinite(o.min_time) || o.bad_argument != 0 ||
            large != (args.size() > 1 && args[1] == "-large")) {
            abort();
        }
        // The time is at position 1 or 2; anything after it is ignored.
        if (o.not_a_number != 0 && o.not_a_number != (large ? 2 : 1)) {
            abort();
        }
        if (o.first_ignored != 0 &&
            (o.first_ignored != (large ? 3 : 2) || (size_t)o.first_ignored >= args.size())) {
            abort();
        }
        break;
    case OPTIONS_HELP:
        if (args.size() < 2 || args[1] != "--help") {
            abort();
        }
        break;
    case OPTIONS_VERSION:
        if (args.size() < 2 || args[1] != "--version") {
            abort();
        }
        break;
    case OPTIONS_BAD_TIME:
        if (!sizes_ok || o.bad_argument < 1 || o.bad_argument > 2 ||
            isfinite(atof(argv[(size_t)o.bad_argument]))) {
            abort();
        }
        break;
    default:
        abort();
    }
    return 0;
}
