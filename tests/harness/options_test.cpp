#include "harness/options.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

struct OptionsCase {
    std::vector<std::string> args;
    OptionsAction action;
    int large;       // 1: the large sizes
    double min_time; // when the action is OPTIONS_RUN
};

static OptionsAction parse(const std::vector<std::string>& args, Options* o) {
    std::vector<const char*> argv = {"veltrix2"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    return options_parse((int)argv.size(), argv.data(), o);
}

static bool same_sizes(const ProblemSizes& a, const ProblemSizes& b) {
    return a.fft_points == b.fft_points && a.sor_side == b.sor_side &&
           a.sparse_order == b.sparse_order && a.sparse_nonzeros == b.sparse_nonzeros &&
           a.lu_side == b.lu_side;
}

TEST(Options, SizeSetsAreThePublishedOnes) {
    EXPECT_TRUE(same_sizes(SIZES_DEFAULT, ProblemSizes{1024, 100, 1000, 5000, 100}));
    EXPECT_TRUE(same_sizes(SIZES_LARGE, ProblemSizes{1048576, 1000, 100000, 1000000, 1000}));
}

TEST(Options, CommandLinesTable) {
    const std::string long_number = "3" + std::string(9999, '0');
    const std::string long_text(10000, 'x');
    const OptionsCase cases[] = {
        {{}, OPTIONS_RUN, 0, 2.0},
        {{"-large"}, OPTIONS_RUN, 1, 2.0},
        {{"-large", "5"}, OPTIONS_RUN, 1, 5.0},
        {{"5"}, OPTIONS_RUN, 0, 5.0},
        {{"0"}, OPTIONS_RUN, 0, 0.0},
        {{"-large", "0"}, OPTIONS_RUN, 1, 0.0},
        {{"-h"}, OPTIONS_USAGE, 0, 0.0},
        {{"-help"}, OPTIONS_USAGE, 0, 0.0},
        {{"-h", "-large", "3"}, OPTIONS_USAGE, 0, 0.0},
        {{"-large", "-help"}, OPTIONS_RUN, 1, 0.0},
        {{"-large", "-h"}, OPTIONS_RUN, 1, 0.0},
        {{"-HELP"}, OPTIONS_RUN, 0, 0.0},
        {{"-help "}, OPTIONS_RUN, 0, 0.0},
        {{"abc"}, OPTIONS_RUN, 0, 0.0},
        {{""}, OPTIONS_RUN, 0, 0.0},
        {{"   "}, OPTIONS_RUN, 0, 0.0},
        {{"  1.5xyz"}, OPTIONS_RUN, 0, 1.5},
        {{"-"}, OPTIONS_RUN, 0, 0.0},
        {{"--"}, OPTIONS_RUN, 0, 0.0},
        {{"-large", "-large"}, OPTIONS_RUN, 1, 0.0},
        {{"0x10"}, OPTIONS_RUN, 0, 16.0},
        {{"1e-400"}, OPTIONS_RUN, 0, 0.0},
        {{"-0"}, OPTIONS_RUN, 0, -0.0},
        {{"-3"}, OPTIONS_RUN, 0, -3.0},
        {{"1e9"}, OPTIONS_RUN, 0, 1.0e9},
        {{"1e308"}, OPTIONS_RUN, 0, 1.0e308},
        {{"2", "junk", "more"}, OPTIONS_RUN, 0, 2.0},
        {{long_text}, OPTIONS_RUN, 0, 0.0},
        {{"nan"}, OPTIONS_BAD_TIME, 0, 0.0},
        {{"NaN(1)"}, OPTIONS_BAD_TIME, 0, 0.0},
        {{"inf"}, OPTIONS_BAD_TIME, 0, 0.0},
        {{"-inf"}, OPTIONS_BAD_TIME, 0, 0.0},
        {{"infinity"}, OPTIONS_BAD_TIME, 0, 0.0},
        {{"1e999"}, OPTIONS_BAD_TIME, 0, 0.0},
        {{"-large", "nan"}, OPTIONS_BAD_TIME, 1, 0.0},
        {{long_number}, OPTIONS_BAD_TIME, 0, 0.0},
    };
    for (const OptionsCase& c : cases) {
        std::string label = c.args.empty() ? "(none)" : c.args[0].substr(0, 20);
        if (c.args.size() > 1) {
            label += " " + c.args[1];
        }
        Options o;
        OptionsAction action = parse(c.args, &o);
        ASSERT_EQ(action, c.action) << label;
        if (action == OPTIONS_USAGE) {
            continue;
        }
        EXPECT_TRUE(same_sizes(o.sizes, c.large ? SIZES_LARGE : SIZES_DEFAULT)) << label;
        if (action == OPTIONS_RUN) {
            EXPECT_EQ(o.min_time, c.min_time) << label;
            EXPECT_EQ(o.bad_argument, 0) << label;
        } else {
            EXPECT_EQ(o.bad_argument, c.large ? 2 : 1) << label;
        }
    }
}

TEST(Options, ThousandArgumentsReadOnlyTheFirstTwo) {
    std::vector<std::string> args = {"-large", "0.25"};
    for (int i = 0; i < 998; i++) {
        args.push_back(i % 2 ? "-h" : "nan");
    }
    Options o;
    EXPECT_EQ(parse(args, &o), OPTIONS_RUN);
    EXPECT_TRUE(same_sizes(o.sizes, SIZES_LARGE));
    EXPECT_EQ(o.min_time, 0.25);
}
