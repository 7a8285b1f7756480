// The benchmark's run: command line, header, the measurements in the run
// order of the kernel table on the one shared generator (repeated with
// --repeat, each time on the generator started afresh; --kernel measures
// some of them, each on the data a full run gives it), the check of the
// answers, then the report (or the per-processor table) and the record.
// Everything beyond the report (warnings, progress, the spread of
// repetitions) goes to standard error or
// to the record's file, so standard output and the exit status of a working
// run are what scripts expect. Every return after the shared generator
// exists goes through the one release at the end; a fatal error ends the
// process at once.
#include "check/check.h"
#include "harness/cpus.h"
#include "harness/json.h"
#include "harness/machine.h"
#include "harness/options.h"
#include "harness/record.h"
#include "harness/report.h"
#include "harness/runs.h"
#include "harness/statistics.h"
#include "harness/build.h"
#include "harness/watch.h"
#include "harness/workers.h"
#include "measure/measure.h"
#include "support/fatal.h"
#include "support/random.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null, in
// that order, so that no file the run opens takes one of them (a record
// written into the report's descriptor). Returns the closed ones as bits
// (1 << fd).
static unsigned main_fill_descriptors() {
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            closed |= 1u << fd;
            int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened != fd) {
                // The descriptor cannot be filled: nothing may be opened.
                _exit(1);
            }
        }
    }
    return closed;
}

// Every signal whose default action ends the process (SIGKILL and SIGSTOP
// cannot be caught; the real-time ones are added at run time).
static const int MAIN_ENDING_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,  SIGPOLL,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The handler each caught signal had before (the progress line's), or
// SIG_DFL.
static void (*main_before[NSIG])(int);

// Ends every worker and removes the record's temporary file, then lets the signal end the
// process as it would have: through the handler it had before, or by its
// default action once this handler returns (the signal is blocked until
// then).
static void main_on_signal(int signal_number) {
    workers_end_all();
    record_remove_temporary();
    void (*before)(int) = main_before[signal_number];
    if (before != SIG_DFL) {
        before(signal_number);
        return;
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

static void main_catch(int signal_number) {
    struct sigaction old;
    if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN ||
        (old.sa_flags & SA_SIGINFO) != 0) {
        // Ignored since the run started (nohup, trap '' INT): it stays so.
        return;
    }
    main_before[signal_number] = old.sa_handler;
    struct sigaction catcher;
    memset(&catcher, 0, sizeof catcher);
    catcher.sa_handler = main_on_signal;
    catcher.sa_mask = old.sa_mask;
    sigaction(signal_number, &catcher, nullptr);
}

// Catches every ending signal that is not ignored, so that none leaves a
// worker or the record's temporary file behind.
static void main_catch_signals() {
    for (int signal_number : MAIN_ENDING_SIGNALS) {
        main_catch(signal_number);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; signal_number++) {
        main_catch(signal_number);
    }
}

// One warning for each argument and for the host name that are not UTF-8,
// when a record is written: the record shows their bytes as U+FFFD.
static void warn_not_utf8(RunRecord* r, int argc, const char* const* argv) {
    for (int i = 1; i < argc; i++) {
        if (!json_is_utf8(argv[i])) {
            warn(&r->warnings, "argument %d is not UTF-8; the record shows its bytes as U+FFFD", i);
        }
    }
    char host[256];
    machine_host(host, (int)sizeof host);
    if (!json_is_utf8(host)) {
        warn(&r->warnings, "the host name is not UTF-8; the record shows its bytes as U+FFFD");
    }
}

// One warning line each for a minimum time that is not wholly a number and
// for arguments that are ignored.
static void warn_arguments(RunRecord* r, const char* const* argv, const Options* o) {
    if (o->not_a_number != 0) {
        warn(&r->warnings, "minimum time '%s' is not a number; read as %.2f", argv[o->not_a_number],
                    o->min_time);
    }
    if (o->first_ignored != 0) {
        warn(&r->warnings, "ignored %s '%s'%s", o->ignored == 1 ? "argument" : "arguments",
                    argv[o->first_ignored], o->ignored == 1 ? "" : " and after");
    }
    for (int i = 0; i < o->repeated_count; i++) {
        const OptionsRepeated* again = &o->repeated[i];
        if (again->times == 2) {
            warn(&r->warnings, "%s given twice; %s is used, not %s", again->name, again->used,
                        again->earlier);
        } else {
            warn(&r->warnings, "%s given %d times; %s is used, not %s or the ones before it",
                        again->name, again->times, again->used, again->earlier);
        }
    }
}

// Prints kernel k's diagnostic lines, if it has any, on standard output
// (when to_stdout) and keeps the first ones for the record.
static void print_diagnostics(RunRecord* r, int k, const Measurement* m, const ProblemSizes* s,
                              bool to_stdout) {
    const Kernel* kernel = KERNELS[k];
    if (kernel->diagnostics == nullptr) {
        return;
    }
    KernelDiagnostics d;
    kernel->diagnostics(m, kernel_sizes(s, k), &d);
    for (int i = 0; to_stdout && i < d.count; i++) {
        printf("%s\n", d.lines[i]);
    }
    if (!r->diagnosed[k]) {
        r->diagnosed[k] = true;
        r->diagnostics[k] = d;
    }
}

// Writes the record, if one was asked for, of a run that ends with
// `status`; returns the exit status.
static int run_finish(RunRecord* r, RunOutcome* record, int status) {
    record->exit_status = status;
    return record_finish(r, record) ? status : 1;
}

// The run on the processor the scheduler gives: the report, its warnings
// and the record.
static int run_one(RunRecord* r, const Options* o, RandomStream** shared, Watch* watch,
                   RunOutcome* record) {
    const ProblemSizes* s = record->sizes;
    KernelRuns runs = {};
    runs_measure(o, record->selected, -1, shared, watch, &runs);
    if (runs.sine_warning[0] != '\0') {
        warn(&r->warnings, "%s", runs.sine_warning);
    }
    Results results = {};
    results.selected = record->selected;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        if ((record->selected & (1u << k)) != 0) {
            print_diagnostics(r, k, &runs.samples[runs.representative[k] * KERNEL_COUNT + k], s,
                              true);
            results.rates[k] = runs.medians[k];
        }
    }
    if (!runs.wrong) {
        if (record->selected == KERNEL_ALL) {
            results.composite = statistics_composite(results.rates);
        }
        report_print(&results, s);
    }
    report_check_written();
    if (!runs.wrong) {
        report_warn_precision(&r->warnings, runs.samples, runs.repeat, record->selected,
                              o->min_time);
        report_warn_disturbed(&r->warnings, runs.samples, runs.repeat, record->selected);
        report_spread(&r->warnings, runs.samples, runs.repeat, record->selected);
        if (o->precision > 0.0) {
            report_intervals(&r->warnings, &runs, o);
        }
    }
    record->samples = runs.samples;
    record->repeat = runs.repeat;
    record->runs = &runs;
    record->verdicts = runs.verdicts;
    record->rates = results.rates;
    record->reported = !runs.wrong;
    record->composite = results.composite;
    int status = run_finish(r, record, runs.wrong ? 1 : 0);
    runs_release(&runs);
    return status;
}

// The run on every processor, in turn or at once: the table and the record.
// A processor that left the affinity set makes the status 1.
static int run_cpus(RunRecord* r, const Options* o, Watch* watch, RunOutcome* record) {
    CpuRuns cpus = {};
    cpus_measure(o, record->selected, watch, &r->warnings, &cpus);
    // The sine is the C library's, the same on every processor: one warning
    // says so.
    for (int i = 0; i < cpus.count; i++) {
        if (!cpus.cpus[i].gone && cpus.cpus[i].runs.sine_warning[0] != '\0') {
            warn(&r->warnings, "%s", cpus.cpus[i].runs.sine_warning);
            break;
        }
    }
    for (int i = 0; i < cpus.count; i++) {
        const KernelRuns* c = &cpus.cpus[i].runs;
        if (cpus.cpus[i].gone) {
            continue;
        }
        for (int k = 0; k < KERNEL_COUNT; k++) {
            if ((record->selected & (1u << k)) != 0) {
                print_diagnostics(r, k, &c->samples[c->representative[k] * KERNEL_COUNT + k],
                                  record->sizes, false);
            }
        }
    }
    cpus_print(&cpus);
    report_check_written();
    record->cpus = &cpus;
    record->cpu_mode = o->cpus == OPTIONS_CPUS_EACH ? "each" : "all";
    record->reported = true;
    record->composite = cpus.composite;
    int status = cpus.wrong ? 1 : 0;
    for (int i = 0; i < cpus.count; i++) {
        if (cpus.cpus[i].gone) {
            status = 1;
            fprintf(stderr, "veltrix2: processor %d left the affinity set; it was not measured\n",
                    cpus.cpus[i].cpu);
        }
    }
    status = run_finish(r, record, status);
    cpus_release(&cpus);
    return status;
}

// The whole benchmark with the parsed options, measuring the kernels in
// `selected`: returns the exit status.
static int run(RunRecord* r, const Options* o, unsigned selected, RandomStream** shared) {
    Watch watch;
    watch_start(&watch, watch_terminal());
    watch.selected = selected;
    if (o->json_path != nullptr || o->workers) {
        main_catch_signals();
    }
    if (o->json_path != nullptr && !record_open(r, o->json_path)) {
        return 1;
    }
    if (!build_is_optimised()) {
        warn(&r->warnings, "this build is not optimised; its rates are not meaningful");
    }
    warn_arguments(r, r->argv, o);
    if (o->json_path != nullptr) {
        warn_not_utf8(r, r->argc, r->argv);
    }

    print_header();
    report_min_time(o->min_time);
    // Flushed now so the start of the run shows at once, and checked: a
    // report that cannot be written is not worth measuring.
    report_check_written();

    RunOutcome record = {};
    record.sizes = sizes_of_set(o->size_set);
    record.size_set = o->size_set;
    record.selected = selected;
    record.min_time = o->min_time;
    record.repeat = o->repeat;
    record.options = o;
    if (o->cpus == OPTIONS_CPUS_ONE) {
        return run_one(r, o, shared, &watch, &record);
    }
    return run_cpus(r, o, &watch, &record);
}

// The kernels --kernel selects (every kernel without it); false, after a
// line naming the fault and the known words on standard error, when the
// list is refused.
static bool select_kernels(const Options* o, unsigned* selected) {
    *selected = KERNEL_ALL;
    if (o->kernels == nullptr) {
        return true;
    }
    char word[64];
    KernelWordsFault fault = kernel_select(o->kernels, selected, word, (int)sizeof word);
    if (fault == KERNEL_WORDS_OK) {
        return true;
    }
    if (fault == KERNEL_WORDS_EMPTY) {
        fputs("veltrix2: --kernel needs kernel words separated by single commas", stderr);
    } else if (fault == KERNEL_WORDS_UNKNOWN) {
        fprintf(stderr, "veltrix2: --kernel: no kernel is called '%s'", word);
    } else {
        fprintf(stderr, "veltrix2: --kernel: '%s' is named twice", word);
    }
    fputs("; the kernels are", stderr);
    for (int k = 0; k < KERNEL_COUNT; k++) {
        fprintf(stderr, "%s %s", k == 0 ? "" : ",", KERNELS[k]->word);
    }
    fputs("\n", stderr);
    return false;
}

// The message for a refused option, then the usage line.
static void refuse_option(OptionsAction action, const char* const* argv, const Options* o) {
    const char* word = argv[o->bad_argument];
    if (action == OPTIONS_BAD_JSON && strncmp(word, "--json=", 7) == 0) {
        word += 7;
    }
    if (action == OPTIONS_UNKNOWN) {
        const char* meant = options_suggestion(word);
        if (meant != nullptr) {
            fprintf(stderr, "veltrix2: unknown option '%s' (did you mean %s?)\n", word, meant);
        } else {
            fprintf(stderr, "veltrix2: unknown option '%s'\n", word);
        }
    } else if (action == OPTIONS_NO_VALUE) {
        fprintf(stderr, "veltrix2: option '%s' needs a value\n", word);
    } else if (action == OPTIONS_BAD_JSON && word[0] == '\0') {
        fputs("veltrix2: --json needs a file name, not an empty one\n", stderr);
    } else if (action == OPTIONS_BAD_JSON) {
        fprintf(stderr,
                "veltrix2: --json needs a file name, not the option '%s' (--json=./%s names "
                "such a file)\n",
                word, word);
    } else if (action == OPTIONS_BAD_REPEAT) {
        fprintf(stderr, "veltrix2: %s needs a whole number from %d to %d: '%s'\n", o->bad_name,
                strcmp(o->bad_name, "--max-repeat") == 0 ? OPTIONS_MAX_REPEAT_MIN : 1,
                OPTIONS_REPEAT_MAX, word);
    } else if (action == OPTIONS_BAD_NUMBER && strcmp(o->bad_name, "--precision") == 0) {
        fprintf(stderr,
                "veltrix2: --precision needs a percentage above 0 and at most %g, in digits "
                "with at most one decimal point: '%s'\n",
                OPTIONS_PRECISION_MAX, word);
    } else if (action == OPTIONS_BAD_NUMBER) {
        fprintf(stderr,
                "veltrix2: %s needs seconds above 0 and at most %g, in digits with at most one "
                "decimal point: '%s'\n",
                o->bad_name, OPTIONS_MAX_SECONDS_MAX, word);
    } else {
        fputs("veltrix2: --each-cpu and --all-cpus cannot be combined\n", stderr);
    }
    fputs(OPTIONS_USAGE_LINE, stderr);
}

int main(int argc, char** argv) {
    unsigned closed = main_fill_descriptors();
    RandomStream* shared = random_new(SHARED_SEED);
    if (shared == nullptr) {
        fatal_no_memory("the shared generator");
    }
    RunRecord record;
    record_start(&record, argc, argv);
    Options o;
    int status = 0;
    OptionsAction action = options_parse(argc, argv, &o);
    // A worker started by executing the program: the same command line,
    // its sample named in the environment.
    WorkerJob job;
    bool worker = workers_is_worker(&job);
    if (worker && action != OPTIONS_RUN) {
        return 1;
    }
    bool writes_stdout =
        action == OPTIONS_RUN || action == OPTIONS_HELP || action == OPTIONS_VERSION ||
        action == OPTIONS_LIST_KERNELS;
    if ((closed & (1u << STDOUT_FILENO)) != 0 && writes_stdout) {
        // What went to a closed standard output would be lost unseen.
        fatal_error("cannot write the report: %s", strerror(EBADF));
    }
    switch (action) {
    case OPTIONS_USAGE:
        fputs(OPTIONS_USAGE_LINE, stderr);
        status = report_flushed(stderr) == 0 ? 0 : 1;
        break;
    case OPTIONS_HELP:
        report_help(stdout);
        report_check_written();
        break;
    case OPTIONS_VERSION:
        build_print(stdout);
        report_check_written();
        break;
    case OPTIONS_LIST_KERNELS:
        report_list_kernels(stdout);
        report_check_written();
        break;
    case OPTIONS_BAD_TIME:
        fprintf(stderr, "veltrix2: minimum time must be a finite number: %s\n",
                argv[o.bad_argument]);
        fputs(OPTIONS_USAGE_LINE, stderr);
        status = 1;
        break;
    case OPTIONS_UNKNOWN:
    case OPTIONS_NO_VALUE:
    case OPTIONS_BAD_REPEAT:
    case OPTIONS_BAD_CPUS:
    case OPTIONS_BAD_JSON:
    case OPTIONS_BAD_NUMBER:
        refuse_option(action, argv, &o);
        status = 1;
        break;
    case OPTIONS_CONFLICT:
        // One line: the options are each well formed, only not together.
        if (o.conflict[1] != nullptr) {
            fprintf(stderr, "veltrix2: %s cannot be combined with %s\n", o.conflict[0],
                    o.conflict[1]);
        } else {
            fprintf(stderr, "veltrix2: %s is only for --precision\n", o.conflict[0]);
        }
        status = 1;
        break;
    case OPTIONS_NO_MEMORY:
        fatal_no_memory("the command line");
    case OPTIONS_RUN: {
        unsigned selected = KERNEL_ALL;
        if (!select_kernels(&o, &selected)) {
            status = 1;
            break;
        }
        if (worker) {
            job.o = &o;
            job.selected = selected;
            WorkerReply reply;
            memset(&reply, 0, sizeof reply);
            runs_worker(&job, &reply);
            reply.started = WORKERS_EXEC;
            workers_reply(&reply);
        }
        workers_prepare(argv, record_forget_temporary, record_remove_temporary, runs_worker);
        status = run(&record, &o, selected, &shared);
        break;
    }
    }
    record_end(&record);
    random_delete(shared);
    return status;
}
