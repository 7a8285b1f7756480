#pragma once

#include "check/check.h"
#include "harness/options.h"
#include "measure/kernel.h"

// Worker processes: each sample of a run taken in a process of its own,
// started by executing the program's own file again (/proc/self/exe) with
// what it is to measure in its environment, or, where that cannot work (a
// user-mode emulator runs the program: "Exec format error"), forked from a
// parent that measures nothing itself. A worker inherits the parent's
// affinity set (or is pinned to one processor), standard error and
// signals, writes nothing to standard output, and sends its whole sample
// back through a pipe. A worker that ends other than with status 0 ends
// the parent the same way, with nothing added to what the worker said.

// How the workers of a run were started.
enum WorkersStart {
    WORKERS_EXEC = 0, // the program's own file executed
    WORKERS_FORK = 1, // forked from the parent (executing itself failed)
};

// What a worker is to measure: the options are the parent's own (an
// executed worker reads them again from the same command line).
struct WorkerJob {
    const Options* o;
    unsigned selected;              // the kernels to measure
    int first_cycles[KERNEL_COUNT]; // each kernel's first attempt (1: calibrate)
    int cpu;                        // the processor to pin it to, or -1
    bool progress;                  // draw the progress line on standard error
    int sample;                     // which sample this is (1 for the first)
    int samples;                    // of how many (0 while unknown)
    double left_after;              // seconds the samples after this one will take
                                    // (estimate; < 0 unknown)
    // A check, not a sample: the fixed work of the kernels that the timed
    // checks (verdicts) did not settle.
    bool check;
    CheckVerdict verdicts[KERNEL_COUNT];
};

// A worker's sample, as it comes back. The Measurement structs travel
// whole: the worker is the same executable, so their layout is the same.
struct WorkerReply {
    unsigned magic;
    int started; // WorkersStart
    bool gone;   // its processor left the affinity set: nothing measured
    Measurement samples[KERNEL_COUNT];
    CheckVerdict verdicts[KERNEL_COUNT]; // check_timed's (the check's: every
                                         // verdict), CHECK_UNCHECKED unselected
    // The check's: a kernel is wrong, and the warning about the sine (see
    // check_run), or "".
    bool wrong;
    char sine_warning[256];
};

// The parent's side. workers_prepare keeps argv (executed workers get the
// same command line), the function a forked worker calls first (the record
// forgets its parent's temporary file there), the one called before the
// parent ends as a worker ended (the record's temporary file removed), and
// the measurement a forked worker runs on its job before it replies.
typedef void (*WorkersMeasure)(const WorkerJob* job, WorkerReply* reply);
void workers_prepare(char** argv, void (*in_forked_worker)(void), void (*before_end)(void),
                     WorkersMeasure measure);

// A worker under way.
struct Worker {
    int pid;
    int fd; // the read end of its pipe
};

// Starts a worker on job (its environment says what to measure; the
// parent's own environment is left as it was). Ends the process with status
// 1 if no process or pipe can be made.
void workers_start(const WorkerJob* job, Worker* w);

// Waits for w to end and fills *reply from it. A worker that ended with a
// status other than 0, or by a signal, ends this process the same way (every
// other worker ended first, nothing printed; by the same signal, raised
// again); one that ended with 0 but without a whole reply ends it with
// status 1 and a line saying so.
void workers_finish(Worker* w, WorkerReply* reply);

// Ends every worker under way (SIGKILL) and waits for each. Safe in a
// signal handler.
void workers_end_all();

// The worker's side. True when this process is a worker started by
// executing the program (its environment says so, naming this process's
// parent); *job is then what to measure. A variable that names the parent
// but whose job cannot be read ends the process with status 1 and a line
// saying so. The variable is taken out of the environment either way, so
// nothing this process starts sees it.
bool workers_is_worker(WorkerJob* job);

// Sends reply to the parent and ends the worker with status 0.
[[noreturn]] void workers_reply(WorkerReply* reply);

// The value of WorkerReply::magic.
constexpr unsigned WORKERS_MAGIC = 0x76327772u;
