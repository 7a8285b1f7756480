#pragma once

#include "check/check.h"
#include "harness/warn.h"
#include "measure/kernel.h"

struct CpuRuns;
struct KernelRuns;
struct Options;

#include <time.h>

// The record of a run: every warning it gave (kept in its Warnings), and at
// the end, when --json
// names a file, the whole run as one JSON document (its schema is
// docs/record.schema.json). The file is opened before anything is measured
// and written whole at the end: a regular file (or a new one) through a
// temporary name in the same directory, renamed over it once written; a
// device or a pipe directly. A record that cannot be written whole leaves
// the old file as it was, and the temporary file is removed at every exit
// and on every signal that ends the run.

// The version of the record's schema that this program writes
// (docs/record.md lists each version's changes).
constexpr int RECORD_SCHEMA_VERSION = 3;

struct RunRecord {
    int argc;
    char** argv;
    time_t start;
    double load_start[3];
    bool load_start_known;
    Warnings warnings; // every warning of the run (warn)
    // The diagnostic lines of each kernel's first measurement that has
    // them (Kernel::diagnostics).
    KernelDiagnostics diagnostics[KERNEL_COUNT];
    bool diagnosed[KERNEL_COUNT];
    // The destination, when --json names one.
    const char* path;
    char* target;    // the regular file path leads to, links followed, or null (malloc'd)
    char* temporary; // the temporary name beside target, or null (malloc'd)
    FILE* out;
};

// Starts a record of the run with these arguments: the start time and load.
void record_start(RunRecord* r, int argc, char** argv);

// Opens the destination path for writing, before anything is measured.
// False, with "veltrix2: cannot write the record to PATH: REASON" on
// standard error, when it cannot be: a file the user may not write, a path
// to the standard output's or standard error's file (but /dev/null), a FIFO
// that nothing reads. A regular file the user may write but that cannot be
// replaced whole (its directory not writable, its owner or group would
// change) is refused with "veltrix2: cannot replace PATH whole: REASON". A
// symbolic link is followed, never replaced; a replaced file keeps its mode
// (and, for root, its owner and group).
bool record_open(RunRecord* r, const char* path);

// Removes the temporary file of a record not yet written, if there is one.
// Async-signal-safe: for a signal handler that ends the run.
void record_remove_temporary();

// Forgets the temporary file without removing it: for a forked worker,
// whose ends must leave its parent's record alone.
void record_forget_temporary();

// What the run measured, for the record.
struct RunOutcome {
    const ProblemSizes* sizes;
    SizeSet size_set;
    unsigned selected; // the kernels measured (bit k for KERNELS[k])
    double min_time;
    int repeat;
    const Measurement* samples; // samples[rep * KERNEL_COUNT + k]
    const double* rates;        // the report's rate of each kernel
    const CheckVerdict* verdicts;
    bool reported;    // the report was printed
    double composite; // when reported with every kernel selected
    int exit_status;
    const CpuRuns* cpus;  // with --each-cpu or --all-cpus, else null
    const char* cpu_mode; // "each" or "all", else null
    const Options* options;
    const KernelRuns* runs; // the run's on one processor, else null
};

// Writes the whole record to the destination, if one was opened, and closes
// it. False, with "veltrix2: cannot write the record to PATH: REASON" on
// standard error, when any of it cannot be written.
bool record_finish(RunRecord* r, const RunOutcome* run);

// Releases what the record holds and removes a temporary file left behind.
void record_end(RunRecord* r);
