#pragma once

#include <string>
#include <vector>

// What a finished child process left behind.
struct ProgramRun {
    int status;      // exit status, or 128 + signal number
    std::string out; // standard output
    std::string err; // standard error
};

// The command line that starts the program at path with args, for execvp:
// in a cross build the target's emulator first (CMake's
// CMAKE_CROSSCOMPILING_EMULATOR, "qemu-aarch64 -L /usr/aarch64-linux-gnu"),
// then path, the arguments and null. The strings are args' own (and the
// emulator's, which live on), so args must outlive the result.
std::vector<char*> program_argv(const char* path, const std::vector<std::string>& args);

// True when the program runs under the target's emulator (a cross build).
bool program_emulated();

// The whole content of the file at path, or "" when it cannot be opened.
std::string file_text(const std::string& path);

// The descriptors a child gets as its standard input, output and error;
// SPAWN_CLOSED leaves that stream closed, SPAWN_INHERIT the parent's.
constexpr int SPAWN_CLOSED = -1;
constexpr int SPAWN_INHERIT = -2;
struct SpawnStreams {
    int in;
    int out;
    int err;
};

// In the child, after its streams are set and before the program starts:
// its environment, signals, session. May be null.
typedef void (*SpawnSetup)(void* ctx);

// The one way the tests start a child: forks; in the child puts the three
// streams in place, closes every other descriptor, calls setup(ctx) and
// runs argv (from program_argv; status 127 when it cannot be run). With a
// null argv the child returns 0 from spawn instead, to run code of the
// test's own. Returns the child's pid in the parent, which keeps its own
// descriptors open.
int spawn(char* const* argv, const SpawnStreams* streams, SpawnSetup setup, void* ctx);

// Reads out_fd and err_fd together (poll, so neither can fill and block)
// until both end, closes them, waits for pid and returns its exit status,
// or 128 + the signal number.
int program_collect(int pid, int out_fd, int err_fd, ProgramRun* run);

// Runs the program at path with the given arguments (argv[0] is the path),
// no standard input, and collects both output streams.
ProgramRun run_program(const char* path, const std::vector<std::string>& args);

// run_program with the shared library at preload loaded into the program
// before its own: LD_PRELOAD in the child's environment, or in a cross build
// the emulator's -E LD_PRELOAD=..., which sets it for the target's loader
// and keeps it from the host's (which would load it into the emulator).
ProgramRun run_program_preloaded(const char* path, const char* preload,
                                 const std::vector<std::string>& args);

// Runs fn() in a forked child with its standard output and error captured;
// the child's status is fn's return value (or how it died).
ProgramRun run_forked(int (*fn)(void* ctx), void* ctx);

// The benchmark executable of this build.
inline ProgramRun run_veltrix2(const std::vector<std::string>& args) {
    return run_program(VELTRIX2_EXE, args);
}

// What every run of an unoptimised (Debug) build writes first on standard
// error, and "" for an optimised build; the tests are built like the program.
inline std::string build_warning() {
#ifdef __OPTIMIZE__
    return "";
#else
    return "veltrix2: warning: this build is not optimised; its rates are not meaningful\n";
#endif
}

// err without the lines that start with "veltrix2: warning: ".
std::string without_warnings(const std::string& err);

// err without the warnings that a final attempt shared its processor or was
// disturbed (the other processors busy, steal, ...): on a busy machine any
// run that lasts may give them, so a test of what a run says on a quiet
// machine sets them aside.
std::string without_shared_processor(const std::string& err);

// Splits text into lines, each without its newline; a trailing part with no
// newline is a line too.
std::vector<std::string> split_lines(const std::string& text);
