#pragma once

#include "check/check.h"
#include "harness/options.h"
#include "harness/statistics.h"
#include "harness/watch.h"
#include "harness/workers.h"

// The measurements of the selected kernels, repeated, and the check of
// their answers: what a run does on one processor. With --repeat or
// --precision each sample is taken in a worker process of its own and the
// check runs in one more; with --repeat-in-process (or one sample) they are
// all taken in this process.

struct KernelRuns {
    unsigned selected;    // the kernels measured (bit k for KERNELS[k])
    Measurement* samples; // samples[rep * KERNEL_COUNT + k], malloc'd; zero
                          // for a kernel not selected
    int repeat;           // the samples taken
    double medians[KERNEL_COUNT];
    int representative[KERNEL_COUNT]; // the repetition that stands for the median
    CheckVerdict verdicts[KERNEL_COUNT]; // CHECK_UNCHECKED for a kernel not selected
    bool wrong; // a kernel computed a wrong answer
    // The check's warning that this C library's sine is not correctly
    // rounded (without "veltrix2: warning: "), or "".
    char sine_warning[256];
    bool independent; // each sample from a worker process of its own
    int started;      // WorkersStart of the workers (independent only)
    bool gone;        // the processor the workers were pinned to left the
                      // affinity set: no results
    // Each selected kernel's 95 % interval of its median over the samples,
    // with the count of those the conditions call disturbed.
    MedianInterval intervals[KERNEL_COUNT];
    // --precision: the kernels whose interval is not within ±P % of the
    // median when sampling stopped, and the limit that stopped it
    // ("--max-repeat", "--max-seconds"; null when every one is within).
    unsigned wider;
    const char* stopped_by;
};

// Measures every selected kernel at o's sizes, in the run order, each
// repetition on the shared generator started afresh (*shared is replaced;
// a worker starts its own), the later ones starting from the cycles the
// first found, then checks their answers: o->repeat times, or with
// --precision until every kernel's interval is within ±P % of its median
// or a limit is reached. With o->workers each sample is a worker's, pinned
// to cpu when cpu >= 0; otherwise they are this process's (cpu is then
// ignored: the caller pins itself). A kernel not selected is not measured,
// but its problem is built and released where a full run builds it, so
// every selected kernel gets exactly the data of a full run. watch, when
// not null, shows the progress. Release with runs_release.
void runs_measure(const Options* o, unsigned selected, int cpu, RandomStream** shared,
                  Watch* watch, KernelRuns* out);

// A worker's work (WorkersMeasure): job's sample of every selected kernel,
// each with its timed check, or job's check; fills reply.
void runs_worker(const WorkerJob* job, WorkerReply* reply);

// For runs made of workers' replies by the caller (all processors at
// once): begins out for up to `most` samples, adds one reply as the next
// sample, and concludes (medians, intervals) once the check's reply
// (runs_take_check) is in.
void runs_begin(unsigned selected, int most, KernelRuns* out);
void runs_take(KernelRuns* out, const WorkerReply* reply);
void runs_take_check(KernelRuns* out, const WorkerReply* reply);

// A check worker's job for out's samples so far (cpu as their workers').
void runs_check_job(const Options* o, const KernelRuns* out, int cpu, bool progress,
                    WorkerJob* job);

// A sample worker's job after out's samples so far.
void runs_sample_job(const Options* o, const KernelRuns* out, int cpu, bool progress,
                     WorkerJob* job);

void runs_release(KernelRuns* runs);
