// Each repetition builds every problem again from a generator started
// afresh, so every repetition measures the same data; a problem lives only
// while its kernel is measured, and its timed outputs are checked before it
// is released. The check of the fixed work runs once, after the last
// repetition: in this process, or in a worker of its own when the samples
// are workers'.
//
// With workers this process measures nothing: it starts one worker per
// sample, in turn, the first calibrating every kernel from one cycle and
// the later ones starting from the cycles the first ended with, and keeps
// each worker's whole samples. With --precision it goes on while any
// kernel's interval is wider than asked, up to --max-repeat samples or
// until --max-seconds have passed since the first worker started (a worker
// under way is never cut short).
#include "harness/runs.h"

#include "harness/statistics.h"
#include "measure/measure.h"
#include "support/fatal.h"
#include "support/random.h"
#include "timing/timer.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

// Measures every selected kernel once on shared, the kernel k's first
// attempt with first_cycles[k] cycles, into samples[k], and merges each
// one's timed check into verdicts[k] (a wrong answer stands).
static void runs_measure_once(const ProblemSizes* s, double min_time, unsigned selected,
                              RandomStream* shared, const int* first_cycles, Watch* watch,
                              Measurement* samples, CheckVerdict* verdicts) {
    // The kernels after the last selected one draw nothing that matters.
    int end = 0;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        end = (selected & (1u << k)) != 0 ? k + 1 : end;
    }
    for (int k = 0; k < end; k++) {
        const Kernel* kernel = KERNELS[k];
        if ((selected & (1u << k)) == 0) {
            kernel->release(kernel->build(kernel_sizes(s, k), shared));
            continue;
        }
        if (watch != nullptr) {
            watch_kernel(watch, k);
        }
        const int* size = kernel_sizes(s, k);
        void* problem = kernel->build(size, shared);
        samples[k] = measure_problem(kernel, problem, size, min_time, first_cycles[k],
                                     watch != nullptr ? &watch->loop : nullptr);
        // The timed work's own outputs, checked where that is cheap.
        CheckVerdict timed = check_timed(s, k, problem);
        if (verdicts[k] != CHECK_WRONG) {
            verdicts[k] = timed;
        }
        kernel->release(problem);
    }
}

void runs_begin(unsigned selected, int most, KernelRuns* out) {
    memset(out, 0, sizeof *out);
    out->selected = selected;
    for (CheckVerdict& v : out->verdicts) {
        v = CHECK_UNCHECKED;
    }
    out->samples = (Measurement*)calloc((size_t)most * KERNEL_COUNT, sizeof(Measurement));
    if (out->samples == nullptr) {
        fatal_no_memory("the repetitions");
    }
}

// Medians and intervals of the samples taken.
static void runs_figures(KernelRuns* out) {
    statistics_medians(out->samples, out->repeat, out->selected, out->medians,
                       out->representative);
    for (int k = 0; k < KERNEL_COUNT; k++) {
        out->intervals[k] = MedianInterval{false, 0.0, 0.0, out->repeat, 0};
        if ((out->selected & (1u << k)) != 0) {
            out->intervals[k] = statistics_median_interval(out->samples, out->repeat, k);
            for (int rep = 0; rep < out->repeat; rep++) {
                out->intervals[k].disturbed +=
                    measure_disturbed(&out->samples[rep * KERNEL_COUNT + k]) != 0 ? 1 : 0;
            }
        }
    }
}

// The selected kernels whose interval is not within ±percent % of their
// median.
static unsigned runs_wider(const KernelRuns* out, double percent) {
    unsigned wider = 0;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        if ((out->selected & (1u << k)) != 0 &&
            !statistics_within(&out->intervals[k], out->medians[k], percent)) {
            wider |= 1u << k;
        }
    }
    return wider;
}

void runs_take(KernelRuns* out, const WorkerReply* reply) {
    out->independent = true;
    out->started = reply->started;
    if (reply->gone) {
        out->gone = true;
        return;
    }
    for (int k = 0; k < KERNEL_COUNT; k++) {
        if ((out->selected & (1u << k)) == 0) {
            continue;
        }
        out->samples[out->repeat * KERNEL_COUNT + k] = reply->samples[k];
        if (out->verdicts[k] != CHECK_WRONG) {
            out->verdicts[k] = reply->verdicts[k];
        }
    }
    out->repeat++;
}

void runs_take_check(KernelRuns* out, const WorkerReply* reply) {
    if (reply->gone) {
        out->gone = true;
        return;
    }
    memcpy(out->verdicts, reply->verdicts, sizeof out->verdicts);
    out->wrong = reply->wrong;
    memcpy(out->sine_warning, reply->sine_warning, sizeof out->sine_warning);
    out->sine_warning[sizeof out->sine_warning - 1] = '\0';
    runs_figures(out);
}

void runs_sample_job(const Options* o, const KernelRuns* out, int cpu, bool progress,
                     WorkerJob* job) {
    memset(job, 0, sizeof *job);
    job->o = o;
    job->selected = out->selected;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        job->first_cycles[k] = out->repeat == 0 || out->samples[k].cycles < 1
                                   ? 1
                                   : out->samples[k].cycles;
        job->verdicts[k] = CHECK_UNCHECKED;
    }
    job->cpu = cpu;
    job->progress = progress;
    job->sample = out->repeat + 1;
    job->samples = o->precision > 0.0 ? 0 : o->repeat;
    job->left_after = -1.0;
}

void runs_check_job(const Options* o, const KernelRuns* out, int cpu, bool progress,
                    WorkerJob* job) {
    runs_sample_job(o, out, cpu, progress, job);
    job->check = true;
    memcpy(job->verdicts, out->verdicts, sizeof job->verdicts);
}

void runs_worker(const WorkerJob* job, WorkerReply* reply) {
    const Options* o = job->o;
    const ProblemSizes* s = sizes_of_set(o->size_set);
    Watch watch;
    watch_start(&watch, job->progress);
    watch.selected = job->selected;
    watch.cpu = job->cpu;
    watch.sample = job->sample;
    watch.samples = job->samples;
    watch.left_after = job->left_after;
    watch.min_time = o->min_time;
    watch.calibrating = job->sample == 1;
    // Handed on without progress too: it marks each kernel's start.
    Watch* shown = &watch;
    if (job->check) {
        memcpy(reply->verdicts, job->verdicts, sizeof reply->verdicts);
        watch_step(shown, "checking the answers");
        reply->wrong = check_run(s, job->selected, reply->verdicts, reply->sine_warning,
                                 (int)sizeof reply->sine_warning);
    } else {
        RandomStream* shared = random_new(SHARED_SEED);
        if (shared == nullptr) {
            fatal_no_memory("the shared generator");
        }
        for (CheckVerdict& v : reply->verdicts) {
            v = CHECK_UNCHECKED;
        }
        runs_measure_once(s, o->min_time, job->selected, shared, job->first_cycles, shown,
                          reply->samples, reply->verdicts);
        random_delete(shared);
    }
    watch_erase(shown);
}

// The samples of the run, each from a worker, then the check in one more.
static void runs_in_workers(const Options* o, unsigned selected, int cpu, Watch* watch,
                            KernelRuns* out) {
    int most = o->precision > 0.0 ? o->max_repeat : o->repeat;
    runs_begin(selected, most, out);
    bool progress = watch != nullptr && watch->progress;
    double start = timer_wall_now();
    double first_seconds = 0.0; // the first worker's, which calibrates
    double later_seconds = 0.0; // the later ones', summed
    for (;;) {
        WorkerJob job;
        runs_sample_job(o, out, cpu, progress, &job);
        // The estimate of what follows this sample: the later samples take
        // what the later ones took so far (half the first's before any),
        // and with --precision as many more as the widest interval needs if
        // it narrows as one over the root of the count.
        int after = 0;
        if (o->precision <= 0.0) {
            after = o->repeat - job.sample;
        } else if (out->repeat >= OPTIONS_MAX_REPEAT_MIN - 1) {
            double widest = 0.0;
            for (int k = 0; k < KERNEL_COUNT; k++) {
                const MedianInterval* i = &out->intervals[k];
                if ((selected & (1u << k)) != 0 && i->known && out->medians[k] > 0.0) {
                    double half = (i->high - i->low) / 2.0 / out->medians[k] * 100.0;
                    widest = half > widest ? half : widest;
                }
            }
            double needed = (double)out->repeat * (widest / o->precision) * (widest / o->precision);
            int target = (int)ceil(needed);
            target = target > o->max_repeat ? o->max_repeat : target;
            after = target > job.sample ? target - job.sample : 0;
        } else {
            after = OPTIONS_MAX_REPEAT_MIN - job.sample;
        }
        if (out->repeat > 0) {
            double each = out->repeat > 1 ? later_seconds / (out->repeat - 1) : first_seconds / 2.0;
            job.left_after = each * after;
        }
        double began = timer_wall_now();
        Worker w;
        workers_start(&job, &w);
        WorkerReply reply;
        workers_finish(&w, &reply);
        double took = timer_wall_now() - began;
        if (out->repeat == 0) {
            first_seconds = took;
        } else {
            later_seconds += took;
        }
        runs_take(out, &reply);
        if (out->gone) {
            return;
        }
        if (o->precision <= 0.0) {
            if (out->repeat == o->repeat) {
                break;
            }
            continue;
        }
        runs_figures(out);
        out->wider = runs_wider(out, o->precision);
        if (out->wider == 0) {
            break;
        }
        if (out->repeat >= o->max_repeat) {
            out->stopped_by = "--max-repeat";
            break;
        }
        if (timer_wall_now() - start >= o->max_seconds) {
            out->stopped_by = "--max-seconds";
            break;
        }
    }
    WorkerJob check;
    runs_check_job(o, out, cpu, progress, &check);
    Worker w;
    workers_start(&check, &w);
    WorkerReply reply;
    workers_finish(&w, &reply);
    runs_take_check(out, &reply);
    if (o->precision > 0.0) {
        out->wider = runs_wider(out, o->precision);
    }
}

void runs_measure(const Options* o, unsigned selected, int cpu, RandomStream** shared,
                  Watch* watch, KernelRuns* out) {
    if (o->workers) {
        runs_in_workers(o, selected, cpu, watch, out);
        return;
    }
    const ProblemSizes* s = sizes_of_set(o->size_set);
    runs_begin(selected, o->repeat, out);
    int first[KERNEL_COUNT];
    for (int rep = 0; rep < o->repeat; rep++) {
        if (rep > 0) {
            random_delete(*shared);
            *shared = random_new(SHARED_SEED);
            if (*shared == nullptr) {
                fatal_no_memory("the shared generator");
            }
        }
        for (int k = 0; k < KERNEL_COUNT; k++) {
            first[k] = rep == 0 ? 1 : out->samples[k].cycles;
        }
        runs_measure_once(s, o->min_time, selected, *shared, first, watch,
                          &out->samples[rep * KERNEL_COUNT], out->verdicts);
        out->repeat = rep + 1;
    }
    runs_figures(out);
    if (watch != nullptr) {
        watch_step(watch, "checking the answers");
    }
    // Kernels the timed check settled keep their verdict; the others run
    // their fixed work.
    out->wrong = check_run(s, selected, out->verdicts, out->sine_warning,
                           (int)sizeof out->sine_warning);
    if (watch != nullptr) {
        watch_erase(watch);
    }
}

void runs_release(KernelRuns* runs) {
    free(runs->samples);
    runs->samples = nullptr;
}
