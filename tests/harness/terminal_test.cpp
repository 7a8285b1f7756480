// The progress line on a terminal that also shows the report, as a person
// sees it: drawn while the kernels are measured, gone before anything else
// is written, so the screen ends with what a run without a terminal prints.
#include "measure/kernel.h"
#include "run_program.h"
#include "terminal.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

// Lines with every number and the spaces before it replaced by '#': rates
// and times differ between two runs, and so do their widths; nothing else.
static std::vector<std::string> shapes(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    const std::regex number(" *[0-9]+(\\.[0-9]+)?");
    for (const std::string& line : lines) {
        if (line.find(" had the processor for ") == std::string::npos) {
            out.push_back(std::regex_replace(line, number, "#"));
        }
    }
    return out;
}

TEST(Terminal, OneTerminalForBothStreamsEndsShowingOnlyTheReport) {
    const std::vector<std::string> cases[] = {{"0"}, {"0.02"}};
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[0]);
        ProgramRun plain = run_veltrix2(args);
        TerminalRun run = run_on_terminal(VELTRIX2_EXE, args, true, "xterm");
        EXPECT_EQ(run.status, 0);
        ASSERT_NE(run.terminal.find(progress_label(KERNEL_COUNT - 1)), std::string::npos)
            << run.terminal;
        // The build's warning, the report, then the warnings that follow it,
        // in the order they were written.
        std::vector<std::string> expected =
            split_lines(build_warning() + plain.out + plain.err.substr(build_warning().size()));
        EXPECT_EQ(shapes(terminal_screen(run.terminal)), shapes(expected)) << run.terminal;
    }
}

TEST(Terminal, AMessageAfterTheLastKernelStandsOnALineOfItsOwn) {
    // Memory runs out right after LU's final attempt, for the medians of 13
    // repetitions (13 samples): the progress line of LU must be gone when
    // the message is written.
    setenv("VELTRIX2_TEST_FAIL_SIZE", std::to_string(13 * sizeof(Measurement)).c_str(), 1);
    TerminalRun run = run_on_terminal(VELTRIX2_FAILING_EXE, {"--repeat", "13", "0"}, true, "xterm");
    unsetenv("VELTRIX2_TEST_FAIL_SIZE");
    EXPECT_EQ(run.status, 1);
    ASSERT_NE(run.terminal.find(progress_label(KERNEL_COUNT - 1)), std::string::npos)
        << run.terminal;
    std::vector<std::string> screen = terminal_screen(run.terminal);
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), "veltrix2: out of memory allocating the repetitions") << run.terminal;
    for (const std::string& line : screen) {
        EXPECT_EQ(line.find(" so far"), std::string::npos) << line;
    }
}
