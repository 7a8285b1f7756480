#pragma once

#include "harness/runs.h"
#include "harness/warn.h"

// The run on every processor of the affinity set: in turn (--each-cpu),
// each processor calibrated on its own, or all at once (--all-cpus), one
// thread per processor, each pinned, on its own data, timed by its own
// processor time.

// With --repeat of at least this many, a processor whose composite is
// below the processors' median by more than its own spread is slow.
constexpr int CPUS_SLOW_REPEAT = 3;

// The most SMT siblings of a processor that are kept.
constexpr int CPUS_SIBLINGS_MAX = 64;

struct CpuRun {
    int cpu;
    int package;       // physical package id, -1 unknown
    int core;          // core id, -1 unknown
    char siblings[64]; // the SMT siblings, as the system lists them ("0,8"), or "-"
    int sibling_cpus[CPUS_SIBLINGS_MAX]; // the same, one number each
    int sibling_count;
    KernelRuns runs;
    double composite; // the mean of the kernels' medians (0 unless all are selected)
    double spread;    // max - min of the composite over the repetitions
    bool slow;
    bool gone; // left the affinity set before or while it was measured: no results
};

struct CpuRuns {
    CpuRun* cpus; // malloc'd
    int count;
    bool wrong; // any processor computed a wrong answer
    int gone;   // processors that left the affinity set
    // The machine's figures over the processors measured (not gone): each
    // kernel's median of their rates, and the median of their composites
    // (the mean of the middle two of an even count; 0 unless every kernel
    // is selected).
    double medians[KERNEL_COUNT];
    double composite;
    // Each repetition's sample of each kernel, samples[rep * KERNEL_COUNT +
    // k]: the rate the median of the processors' rates in that repetition,
    // the rest the sample of the processor of the lower middle rate (malloc'd).
    Measurement* samples;
    unsigned selected; // the kernels measured; a composite only with all
};

// Measures the selected kernels on each processor of the affinity set as
// o->cpus says, then, with every kernel selected, sets each one's slow flag,
// and the machine's figures. A processor that cannot be run on because it
// left the affinity set (sched_setaffinity refuses it and sched_getaffinity
// no longer lists it), or that is no longer in the set once measured, is
// gone; the others keep their results. watch, when not null, shows progress
// (in turn only). Ends the process with status 1 if the affinity cannot be
// read or set otherwise, or if every processor is gone; warns into w when
// the affinity cannot be restored after measuring in turn.
void cpus_measure(const Options* o, unsigned selected, Watch* watch, Warnings* w, CpuRuns* out);

// The processor numbers of a list as the system writes them ("0-3,8"),
// written to cpus (at most max of them); returns how many. Reading stops at
// the first text that is not a number or a range.
int cpus_parse_list(const char* text, int* cpus, int max);

// Sets the slow flag of each of runs->count processors from its composite
// and spread: slow when composite + spread is below the median of all
// their composites (the mean of the middle two of an even count). None is
// slow that computed a wrong answer, and none at all with fewer than
// CPUS_SLOW_REPEAT repetitions or fewer than two processors.
void cpus_mark_slow(CpuRuns* runs, int repeat);

// The table on standard output: a heading, a row per processor with its
// number, package, core, siblings, the selected kernels' rates, the
// composite (with every kernel selected) and verdict (for a processor gone,
// "not measured: processor N left the affinity set"), and a summary line.
void cpus_print(const CpuRuns* runs);

void cpus_release(CpuRuns* runs);
