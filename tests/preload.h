#pragma once

#include "run_program.h"

#include <string>
#include <utility>
#include <vector>

// Runs of a program with stand-ins preloaded or faults chosen: environment
// variables set for one child process.

// Environment variables, name and value.
typedef std::vector<std::pair<std::string, std::string>> Environment;

// False when a preloaded library cannot run in the benchmark: under
// AddressSanitizer, whose runtime must come first.
bool preload_works();

// Runs the program at path with the arguments, the variables of env set (and
// unset again in this process afterwards).
ProgramRun run_with_environment(const char* path, const Environment& env,
                                const std::vector<std::string>& args);
