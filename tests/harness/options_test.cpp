/*
 * Feeds tables of command lines to options_parse and checks both the action it returns and the
 * fields it leaves in Options. The rows go through parse, which puts a program name in front, so
 * the positions a table expects are argv indices and 0 is free to mean "none". The loops assert
 * the action first, because it decides which fields are worth comparing: a run has its settings
 * checked, a refusal the word or option it names. Lines that give an option twice, which the
 * grammar test skips, are pinned here. The first test stands apart and fixes the problem sizes
 * themselves.
 */
#include "harness/options.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// One row of the basic table. The flag `large` serves twice: it gives the expected size set, and
// for a refused time it also tells where that time stood, since "-large" before it moves it from
// argv[1] to argv[2].
struct OptionsCase {
    std::vector<std::string> args;
    OptionsAction action;
    int large;       // 1: the large sizes
    double min_time; // when the action is OPTIONS_RUN
};

// Puts "veltrix2" in front so that args[0] becomes argv[1], as on a real command line. The argv
// array is local and gone on return, but the strings it points to belong to the caller's args; the
// table tests keep those alive for as long as they read text out of `o`.
static OptionsAction parse(const std::vector<std::string>& args, Options* o) {
    std::vector<const char*> argv = {"veltrix2"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    // The count includes the program name and is the sole bound on the array: no null pointer is
    // appended after the last word, unlike the argv that main receives.
    return options_parse((int)argv.size(), argv.data(), o);
}

// Pins the numbers as literals, so a change to either constant has to be made here as well. The
// entries go by position, and a kernel with one size, or none, has zeros in the places it does not
// use.
TEST(Options, SizeSetsAreTheKernelsOwn) {
    // FFT points, SOR side, no Monte Carlo size, sparse order and nonzeros,
    // LU side.
    EXPECT_EQ(SIZES_DEFAULT, (ProblemSizes{{{1024, 0}, {100, 0}, {0, 0}, {1000, 5000}, {100, 0}}}));
    EXPECT_EQ(SIZES_LARGE,
              (ProblemSizes{{{1048576, 0}, {1000, 0}, {0, 0}, {100000, 1000000}, {1000, 0}}}));
    // Compares addresses, not contents: sizes_of_set has to hand back the constant itself, and an
    // equal copy would fail.
    EXPECT_EQ(sizes_of_set(SIZE_SET_DEFAULT), &SIZES_DEFAULT);
    EXPECT_EQ(sizes_of_set(SIZE_SET_LARGE), &SIZES_LARGE);
}

TEST(Options, CommandLinesTable) {
    // Stands for 3e9999, far above the largest double (about 1.8e308), so it reads as infinity and
    // is expected to be refused as a time although it is all digits. The equally long text of x's
    // on the next line reads as 0 and runs.
    const std::string long_number = "3" + std::string(9999, '0');
    const std::string long_text(10000, 'x');
    // "-help" asks for the usage text as the first word alone: after "-large" or "--repeat=2" it
    // is taken as the minimum time, and atof makes 0 of it. Text that starts with a number keeps
    // that number ("  1.5xyz" gives 1.5), and 1e-400 underflows to 0 and still runs, while 1e999
    // overflows to infinity and is refused.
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
        {{"--help"}, OPTIONS_HELP, 0, 0.0},
        {{"--help", "-large", "nan"}, OPTIONS_HELP, 0, 0.0},
        {{"--version"}, OPTIONS_VERSION, 0, 0.0},
        {{"-large", "--help"}, OPTIONS_HELP, 0, 0.0},
        {{"--HELP"}, OPTIONS_UNKNOWN, 0, 0.0},
        {{"--large"}, OPTIONS_UNKNOWN, 0, 0.0},
        {{"--large", "0"}, OPTIONS_UNKNOWN, 0, 0.0},
        {{"--frobnicate"}, OPTIONS_UNKNOWN, 0, 0.0},
        {{"--json"}, OPTIONS_NO_VALUE, 0, 0.0},
        {{"--json="}, OPTIONS_NO_VALUE, 0, 0.0},
        {{"--repeat"}, OPTIONS_NO_VALUE, 0, 0.0},
        {{"--repeat", "0"}, OPTIONS_BAD_REPEAT, 0, 0.0},
        {{"--repeat=x"}, OPTIONS_BAD_REPEAT, 0, 0.0},
        {{"--repeat", "1001"}, OPTIONS_BAD_REPEAT, 0, 0.0},
        {{"--each-cpu", "--all-cpus"}, OPTIONS_BAD_CPUS, 0, 0.0},
        {{"-h", "--frobnicate"}, OPTIONS_USAGE, 0, 0.0},
        {{"--json", "r.json", "-large", "5"}, OPTIONS_RUN, 1, 5.0},
        {{"-large", "--json=r.json", "5"}, OPTIONS_RUN, 1, 5.0},
        {{"-large", "5", "--repeat", "3"}, OPTIONS_RUN, 1, 5.0},
        {{"--repeat=2", "-help"}, OPTIONS_RUN, 0, 0.0},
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
        // The first word is cut to 20 characters so that the rows with 10000 of them do not flood
        // a failure message. The test for an empty row has to come first, because args[0] does not
        // exist there.
        std::string label = c.args.empty() ? "(none)" : c.args[0].substr(0, 20);
        if (c.args.size() > 1) {
            label += " " + c.args[1];
        }
        Options o;
        OptionsAction action = parse(c.args, &o);
        ASSERT_EQ(action, c.action) << label;
        // For these actions the table holds placeholders in `large` and `min_time`: {"-large",
        // "--help"} has 0 although the word is there. What goes on to the checks below is a run or
        // a refused time.
        if (action == OPTIONS_USAGE || action == OPTIONS_HELP || action == OPTIONS_VERSION ||
            action == OPTIONS_UNKNOWN || action == OPTIONS_NO_VALUE ||
            action == OPTIONS_BAD_REPEAT || action == OPTIONS_BAD_CPUS ||
            action == OPTIONS_BAD_JSON) {
            continue;
        }
        // Checked for a refused time too: "-large" is read before the time, so {"-large", "nan"}
        // must still leave the large set chosen.
        EXPECT_EQ(o.size_set, c.large ? SIZE_SET_LARGE : SIZE_SET_DEFAULT) << label;
        if (action == OPTIONS_RUN) {
            // An exact comparison is right here, as the text and the literal denote the same
            // double. It does not tell -0.0 from 0.0, which compare equal, so the row "-0" says
            // nothing about the sign.
            EXPECT_EQ(o.min_time, c.min_time) << label;
            EXPECT_EQ(o.bad_argument, 0) << label;
        } else {
            // The index of the time itself: 2 in {"-large", "nan"}, 1 in {"nan"}.
            EXPECT_EQ(o.bad_argument, c.large ? 2 : 1) << label;
        }
    }
}

// Covers options mixed in with the plain words, then options given more than once, then the
// suggestions for mistyped ones.
TEST(Options, OwnOptionsAreTakenOutWhereverTheyStand) {
    struct Case {
        std::vector<std::string> args;
        OptionsAction action;
        const char* json;
        int repeat;
        OptionsCpus cpus;
        int bad_argument;
        int ignored;
    };
    // In {"--repeat", "3", "0", "x", "--each-cpu", "y"} the options and the value 3 are taken out,
    // which leaves "0", "x" and "y": the first is the time, so 2 are ignored. A refused value is
    // named by the word that holds it, argv[3] in {"-large", "--repeat", "-1"}, but a missing
    // value by the option, argv[2] in {"0", "--json"}. The value starts after the first "=", so
    // "--json=a=b" names the file "a=b".
    const Case cases[] = {
        {{"--json", "r.json", "0"}, OPTIONS_RUN, "r.json", 1, OPTIONS_CPUS_ONE, 0, 0},
        {{"0", "--json=a=b"}, OPTIONS_RUN, "a=b", 1, OPTIONS_CPUS_ONE, 0, 0},
        {{"--repeat", "3", "0", "x", "--each-cpu", "y"},
         OPTIONS_RUN,
         nullptr,
         3,
         OPTIONS_CPUS_EACH,
         0,
         2},
        {{"--all-cpus", "--repeat=1000"}, OPTIONS_RUN, nullptr, 1000, OPTIONS_CPUS_ALL, 0, 0},
        // A file name never looks like an option: "--json --each-cpu" is a
        // forgotten name, and ./--each-cpu names such a file.
        {{"--json", "--repeat"}, OPTIONS_BAD_JSON, nullptr, 1, OPTIONS_CPUS_ONE, 2, 0},
        {{"0", "--json=--each-cpu"}, OPTIONS_BAD_JSON, nullptr, 1, OPTIONS_CPUS_ONE, 2, 0},
        {{"--json=./--each-cpu", "0"}, OPTIONS_RUN, "./--each-cpu", 1, OPTIONS_CPUS_ONE, 0, 0},
        {{"--json", "", "0"}, OPTIONS_BAD_JSON, nullptr, 1, OPTIONS_CPUS_ONE, 2, 0},
        // Given twice: the last value.
        {{"--json", "a", "--json=b"}, OPTIONS_RUN, "b", 1, OPTIONS_CPUS_ONE, 0, 0},
        {{"--repeat=2", "--repeat", "3"}, OPTIONS_RUN, nullptr, 3, OPTIONS_CPUS_ONE, 0, 0},
        {{"0", "--frobnicate", "--large"}, OPTIONS_UNKNOWN, nullptr, 1, OPTIONS_CPUS_ONE, 2, 0},
        {{"-large", "--repeat", "-1"}, OPTIONS_BAD_REPEAT, nullptr, 0, OPTIONS_CPUS_ONE, 3, 0},
        {{"0", "--json"}, OPTIONS_NO_VALUE, nullptr, 1, OPTIONS_CPUS_ONE, 2, 0},
    };
    for (const Case& c : cases) {
        Options o;
        // Reads two words without a check, so a row added to this table needs at least two.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        ASSERT_EQ(parse(c.args, &o), c.action);
        // Holds for refusals as well: a name that was refused, as in {"--json", "--repeat"}, must
        // not be left in json_path.
        if (c.json == nullptr) {
            EXPECT_EQ(o.json_path, nullptr);
        } else {
            ASSERT_NE(o.json_path, nullptr);
            EXPECT_STREQ(o.json_path, c.json);
        }
        EXPECT_EQ(o.bad_argument, c.bad_argument);
        // The remaining fields are compared for a run alone; in the other rows their values, such
        // as the repeat of 0 beside OPTIONS_BAD_REPEAT, are placeholders.
        if (c.action == OPTIONS_RUN) {
            EXPECT_EQ(o.repeat, c.repeat);
            EXPECT_EQ(o.cpus, c.cpus);
            EXPECT_EQ(o.ignored, c.ignored);
        }
    }
    struct Again {
        std::vector<std::string> args;
        std::vector<std::string> said; // name, used, earlier, times of each repeated option
    };
    // The earlier value is the one just before the value used, not the first: --json with a, b and
    // c gives "c b 3". Giving the same value again still counts as a repeat, hence "--repeat 2 2
    // 2".
    const Again again[] = {
        {{"0"}, {}},
        {{"--repeat", "2", "--repeat=3"}, {"--repeat 3 2 2"}},
        {{"--json=a", "--repeat", "2", "--json", "b", "--json=c", "--repeat=2"},
         {"--json c b 3", "--repeat 2 2 2"}},
    };
    for (const Again& a : again) {
        Options o;
        SCOPED_TRACE(a.args[0]);
        ASSERT_EQ(parse(a.args, &o), OPTIONS_RUN);
        std::vector<std::string> said;
        for (int i = 0; i < o.repeated_count; i++) {
            const OptionsRepeated& r = o.repeated[i];
            said.push_back(std::string(r.name) + " " + r.used + " " + r.earlier + " " +
                           std::to_string(r.times));
        }
        // Compares the whole list, so an extra entry, a missing one or another order fails, and
        // the row without repeats requires an empty list.
        EXPECT_EQ(said, a.said);
    }
    // The suggestion is the single-dash spelling. "--help" has one although it is an option in its
    // own right, and a word with no near match gives a null pointer.
    EXPECT_STREQ(options_suggestion("--large"), "-large");
    EXPECT_STREQ(options_suggestion("--help"), "-help");
    EXPECT_EQ(options_suggestion("--frobnicate"), nullptr);
}

TEST(Options, ThousandArgumentsReadOnlyTheFirstTwo) {
    std::vector<std::string> args = {"-large", "0.25"};
    for (int i = 0; i < 998; i++) {
        // The filler would change the result if it were read: "nan" as a time is refused, and "-h"
        // as the first word asks for the usage text. The first filler word is "nan", right behind
        // the time 0.25.
        args.push_back(i % 2 ? "-h" : "nan");
    }
    Options o;
    EXPECT_EQ(parse(args, &o), OPTIONS_RUN);
    EXPECT_EQ(o.size_set, SIZE_SET_LARGE);
    EXPECT_EQ(o.min_time, 0.25);
}

TEST(Options, RecordsTextThatIsNotANumberAndIgnoredArguments) {
    struct Case {
        std::vector<std::string> args;
        int not_a_number;  // argv index, or 0
        int first_ignored; // argv index, or 0
    };
    // White space around a number is accepted, but anything else after it is not, so " 2.5 "
    // passes and "2 3" is reported. A value that underflows, such as 1e-400, still counts as a
    // number. The two findings are independent: {"x", "y"} reports word 1 as no number and word 2
    // as ignored.
    const Case cases[] = {
        {{}, 0, 0},
        {{"-large"}, 0, 0},
        {{"2.5"}, 0, 0},
        {{"-large", "2.5"}, 0, 0},
        {{" 2.5 "}, 0, 0},
        {{"1e-400"}, 0, 0},
        {{"0x10"}, 0, 0},
        {{"-0"}, 0, 0},
        {{"abc"}, 1, 0},
        {{""}, 1, 0},
        {{"1.5xyz"}, 1, 0},
        {{"2 3"}, 1, 0},
        {{"-large", "-help"}, 2, 0},
        {{"-large", "-large"}, 2, 0},
        {{"1", "2"}, 0, 2},
        {{"1", "-large"}, 0, 2},
        {{"-large", "1", "2", "3"}, 0, 3},
        {{"x", "y"}, 1, 2},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args) {
            // The brackets keep empty words and spaces visible in a failure message.
            label += "[" + a + "]";
        }
        Options o;
        // Odd text and extra words are recorded but do not stop the run, so all rows expect
        // OPTIONS_RUN.
        ASSERT_EQ(parse(c.args, &o), OPTIONS_RUN) << label;
        EXPECT_EQ(o.not_a_number, c.not_a_number) << label;
        EXPECT_EQ(o.first_ignored, c.first_ignored) << label;
    }
}

TEST(Options, PrecisionAndItsLimitsTable) {
    // The percentage is above 0 and at most 50, in digits with at most one
    // decimal point; the limits need it, and it excludes the options that
    // fix the number of samples or measure on every processor.
    const std::string huge = "1" + std::string(400, '0');
    struct Case {
        std::vector<std::string> args;
        OptionsAction action;
        double precision;
        int max_repeat;
        double max_seconds;
        const char* named; // the refused option (bad_name), or the first of a conflict
    };
    // The limits are tried on both sides: 50 and 50.1 percent, 6 and 5 or 1000 and 1001 repeats,
    // 86400 and 86400.5 seconds. In a conflict the name expected does not follow the order of the
    // words: "--precision" comes first even when "--repeat-in-process=3" stands before it. The
    // zeros in refused rows are not compared.
    const Case cases[] = {
        {{"--precision", "2"}, OPTIONS_RUN, 2.0, 100, 600.0, nullptr},
        {{"--precision=2"}, OPTIONS_RUN, 2.0, 100, 600.0, nullptr},
        {{"--precision", "50"}, OPTIONS_RUN, 50.0, 100, 600.0, nullptr},
        {{"--precision", "0.001"}, OPTIONS_RUN, 0.001, 100, 600.0, nullptr},
        {{"--precision", "2", "--max-repeat", "6"}, OPTIONS_RUN, 2.0, 6, 600.0, nullptr},
        {{"--max-repeat=1000", "--precision", "2"}, OPTIONS_RUN, 2.0, 1000, 600.0, nullptr},
        {{"--precision", "2", "--max-seconds=0.5"}, OPTIONS_RUN, 2.0, 100, 0.5, nullptr},
        {{"--precision", "2", "--max-seconds", "86400"}, OPTIONS_RUN, 2.0, 100, 86400.0, nullptr},
        {{"--precision", "0"}, OPTIONS_BAD_NUMBER, 0, 0, 0, "--precision"},
        {{"--precision", "0.0"}, OPTIONS_BAD_NUMBER, 0, 0, 0, "--precision"},
        {{"--precision", "50.1"}, OPTIONS_BAD_NUMBER, 0, 0, 0, "--precision"},
        {{"--precision", "-1"}, OPTIONS_BAD_NUMBER, 0, 0, 0, "--precision"},
        {{"--precision=-1"}, OPTIONS_BAD_NUMBER, 0, 0, 0, "--precision"},
        {{"--precision", "nan"}, OPTIONS_BAD_NUMBER, 0, 0, 0, "--precision"},
        {{"--precision", "inf"}, OPTIONS_BAD_NUMBER, 0, 0, 0, "--precision"},
        {{"--precision", "2%"}, OPTIONS_BAD_NUMBER, 0, 0, 0, "--precision"},
        {{"--precision", huge}, OPTIONS_BAD_NUMBER, 0, 0, 0, "--precision"},
        {{"--precision", "1e1"}, OPTIONS_BAD_NUMBER, 0, 0, 0, "--precision"},
        {{"--precision", "+2"}, OPTIONS_BAD_NUMBER, 0, 0, 0, "--precision"},
        {{"--precision", " 2"}, OPTIONS_BAD_NUMBER, 0, 0, 0, "--precision"},
        {{"--precision", "2."}, OPTIONS_BAD_NUMBER, 0, 0, 0, "--precision"},
        {{"--precision", ".5"}, OPTIONS_BAD_NUMBER, 0, 0, 0, "--precision"},
        {{"--precision", "0x10"}, OPTIONS_BAD_NUMBER, 0, 0, 0, "--precision"},
        {{"--precision="}, OPTIONS_NO_VALUE, 0, 0, 0, nullptr},
        {{"--precision"}, OPTIONS_NO_VALUE, 0, 0, 0, nullptr},
        {{"--precision2"}, OPTIONS_UNKNOWN, 0, 0, 0, nullptr},
        {{"--precision", "2", "--max-repeat", "5"}, OPTIONS_BAD_REPEAT, 0, 0, 0, "--max-repeat"},
        {{"--precision", "2", "--max-repeat", "1001"}, OPTIONS_BAD_REPEAT, 0, 0, 0,
         "--max-repeat"},
        {{"--precision", "2", "--max-seconds", "0"}, OPTIONS_BAD_NUMBER, 0, 0, 0,
         "--max-seconds"},
        {{"--precision", "2", "--max-seconds", "86400.5"}, OPTIONS_BAD_NUMBER, 0, 0, 0,
         "--max-seconds"},
        {{"--repeat-in-process", "0"}, OPTIONS_BAD_REPEAT, 0, 0, 0, "--repeat-in-process"},
        {{"--precision", "2", "--repeat", "3"}, OPTIONS_CONFLICT, 0, 0, 0, "--precision"},
        {{"--repeat-in-process=3", "--precision", "2"}, OPTIONS_CONFLICT, 0, 0, 0, "--precision"},
        {{"--precision", "2", "--each-cpu"}, OPTIONS_CONFLICT, 0, 0, 0, "--precision"},
        {{"--all-cpus", "--precision", "2"}, OPTIONS_CONFLICT, 0, 0, 0, "--precision"},
        {{"--repeat", "2", "--repeat-in-process", "3"}, OPTIONS_CONFLICT, 0, 0, 0, "--repeat"},
        {{"--max-repeat", "10"}, OPTIONS_CONFLICT, 0, 0, 0, "--max-repeat"},
        {{"--max-seconds", "10", "--repeat", "2"}, OPTIONS_CONFLICT, 0, 0, 0, "--max-seconds"},
        // A refused value is named before any conflict.
        {{"--repeat", "2", "--precision", "0"}, OPTIONS_BAD_NUMBER, 0, 0, 0, "--precision"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args) {
            label += '[';
            label += a.substr(0, 20);
            label += ']';
        }
        Options o;
        OptionsAction action = parse(c.args, &o);
        ASSERT_EQ(action, c.action) << label;
        if (action == OPTIONS_RUN) {
            EXPECT_EQ(o.precision, c.precision) << label;
            EXPECT_EQ(o.max_repeat, c.max_repeat) << label;
            EXPECT_EQ(o.max_seconds, c.max_seconds) << label;
            // The runs in this table all give --precision and not --repeat, so this shows that a
            // precision turns workers on by itself.
            EXPECT_TRUE(o.workers) << label;
            EXPECT_FALSE(o.in_process) << label;
        } else if (action == OPTIONS_CONFLICT) {
            EXPECT_STREQ(o.conflict[0], c.named) << label;
        } else if (c.named != nullptr) {
            EXPECT_STREQ(o.bad_name, c.named) << label;
        }
    }
    // One Options serves three parses in a row, so the last checks also require options_parse to
    // reset what an earlier line set: after "--repeat 4", the line "5" must bring repeat back to 1
    // and workers back to false. The argument lists are temporaries that end with their statement,
    // so just numbers and flags are read afterwards, no text.
    Options o;
    ASSERT_EQ(parse({"--repeat-in-process", "4"}, &o), OPTIONS_RUN);
    EXPECT_EQ(o.repeat, 4);
    EXPECT_TRUE(o.in_process);
    EXPECT_FALSE(o.workers);
    ASSERT_EQ(parse({"--repeat", "4"}, &o), OPTIONS_RUN);
    EXPECT_EQ(o.repeat, 4);
    EXPECT_TRUE(o.workers);
    ASSERT_EQ(parse({"5"}, &o), OPTIONS_RUN);
    EXPECT_EQ(o.repeat, 1);
    EXPECT_FALSE(o.workers);
}
