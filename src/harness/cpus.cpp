// In turn, the process pins itself to each processor and runs what a plain
// run runs there, then restores its affinity. At once, one thread per
// processor pins itself, makes its own generator and problems, and times
// with its own thread's processor clock, so a rate is not divided among the
// threads; nothing is shared between threads but the table each writes its
// own row of. The kernels keep no state between calls, so they may run on
// every thread together. A processor taken out of the affinity set (a
// cpuset shrunk) is found when pinning to it fails with EINVAL and the
// process's set no longer lists it, or when the set of whoever measured on
// it no longer lists it afterwards (the system moved it elsewhere); its
// results are dropped, and the machine's figures are medians over the rest.
#include "harness/cpus.h"

#include "harness/statistics.h"
#include "support/fatal.h"
#include "support/random.h"
#include "timing/timer.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The rate columns' width; a heading longer than this widens its own column.
static constexpr int CPUS_RATE_WIDTH = 9;

// Takes one number from the processor's sysfs topology directory. A file that cannot be opened, or
// does not start with a number, gives -1, so absent topology never stops a run.
static int cpus_read_int(int cpu, const char* name) {
    char path[128];
    snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/%s", cpu, name);
    FILE* f = fopen(path, "r");
    int value = -1;
    if (f != nullptr) {
        if (fscanf(f, "%d", &value) != 1) {
            value = -1;
        }
        fclose(f);
    }
    return value;
}

static void cpus_topology(CpuRun* c) {
    c->package = cpus_read_int(c->cpu, "physical_package_id");
    c->core = cpus_read_int(c->cpu, "core_id");
    char path[128];
    snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/thread_siblings_list",
             c->cpu);
    snprintf(c->siblings, sizeof c->siblings, "-");
    FILE* f = fopen(path, "r");
    if (f != nullptr) {
        if (fgets(c->siblings, sizeof c->siblings, f) == nullptr) {
            snprintf(c->siblings, sizeof c->siblings, "-");
        }
        c->siblings[strcspn(c->siblings, "\n")] = '\0';
        fclose(f);
    }
    c->sibling_count = cpus_parse_list(c->siblings, c->sibling_cpus, CPUS_SIBLINGS_MAX);
}

int cpus_parse_list(const char* text, int* cpus, int max) {
    int count = 0;
    const char* p = text;
    while (*p != '\0' && count < max) {
        char* end = nullptr;
        long first = strtol(p, &end, 10);
        if (end == p || first < 0) {
            break;
        }
        long last = first;
        if (*end == '-') {
            p = end + 1;
            last = strtol(p, &end, 10);
            if (end == p) {
                break;
            }
        }
        for (long cpu = first; cpu <= last && count < max; cpu++) {
            cpus[count++] = (int)cpu;
        }
        p = *end == ',' ? end + 1 : end;
        if (*end != ',') {
            break;
        }
    }
    return count;
}

// True when the calling thread's affinity set still lists cpu.
static bool cpus_still_listed(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        fatal_error("cannot read the processors this process may use");
    }
    return CPU_ISSET(cpu, &set);
}

// Pins the calling thread to cpu; false when cpu has left the affinity set.
static bool cpus_pin(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) {
        return true;
    }
    if (errno == EINVAL && !cpus_still_listed(cpu)) {
        return false;
    }
    fatal_error("cannot run on processor %d: %s", cpu, strerror(errno));
}

// The composite of the medians, and its spread over the repetitions.
static void cpus_composite(CpuRun* c) {
    if (c->runs.selected != KERNEL_ALL) {
        c->composite = 0.0;
        c->spread = 0.0;
        return;
    }
    c->composite = statistics_composite(c->runs.medians);
    c->spread = statistics_composite_spread(c->runs.samples, c->runs.repeat);
}

// One processor's run, on the calling thread.
static void cpus_measure_here(const Options* o, unsigned selected, Watch* watch, CpuRun* c) {
    RandomStream* shared = random_new(SHARED_SEED);
    if (shared == nullptr) {
        fatal_no_memory("the shared generator");
    }
    runs_measure(o, selected, -1, &shared, watch, &c->runs);
    random_delete(shared);
    cpus_composite(c);
}

struct CpusThread {
    const Options* o;
    unsigned selected;
    CpuRun* c;
};

static void* cpus_thread(void* ctx) {
    CpusThread* t = (CpusThread*)ctx;
    if (!cpus_pin(t->c->cpu)) {
        t->c->gone = true;
        return nullptr;
    }
    timer_use_thread_clock();
    cpus_measure_here(t->o, t->selected, nullptr, t->c);
    t->c->gone = !cpus_still_listed(t->c->cpu);
    return nullptr;
}

static int cpus_by_value(const void* a, const void* b) {
    double x = *(const double*)a;
    double y = *(const double*)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

// The median of n values (sorted in place): the middle one, or the mean of
// the middle two.
static double cpus_median(double* values, int n) {
    qsort(values, (size_t)n, sizeof(double), cpus_by_value);
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The machine's figures over the processors not gone (at least one).
static void cpus_summarise(CpuRuns* runs, int repeat) {
    double* values = (double*)malloc(sizeof(double) * (size_t)runs->count);
    runs->samples = (Measurement*)calloc((size_t)repeat * KERNEL_COUNT, sizeof(Measurement));
    if (values == nullptr || runs->samples == nullptr) {
        fatal_no_memory("the processors' figures");
    }
    int n = 0;
    for (int i = 0; i < runs->count; i++) {
        if (!runs->cpus[i].gone) {
            values[n++] = runs->cpus[i].composite;
        }
    }
    runs->composite = cpus_median(values, n);
    for (int k = 0; k < KERNEL_COUNT; k++) {
        n = 0;
        for (int i = 0; i < runs->count; i++) {
            if (!runs->cpus[i].gone) {
                values[n++] = runs->cpus[i].runs.medians[k];
            }
        }
        runs->medians[k] = cpus_median(values, n);
        for (int rep = 0; rep < repeat; rep++) {
            n = 0;
            for (int i = 0; i < runs->count; i++) {
                if (!runs->cpus[i].gone) {
                    values[n++] = runs->cpus[i].runs.samples[rep * KERNEL_COUNT + k].rate;
                }
            }
            double median = cpus_median(values, n);
            double lower = values[(n - 1) / 2];
            Measurement* m = &runs->samples[rep * KERNEL_COUNT + k];
            for (int i = 0; i < runs->count; i++) {
                const Measurement& own = runs->cpus[i].runs.samples[rep * KERNEL_COUNT + k];
                if (!runs->cpus[i].gone && own.rate == lower) {
                    *m = own;
                    break;
                }
            }
            m->rate = median;
        }
    }
    free(values);
}

void cpus_mark_slow(CpuRuns* runs, int repeat) {
    for (int i = 0; i < runs->count; i++) {
        runs->cpus[i].slow = false;
    }
    if (repeat < CPUS_SLOW_REPEAT || runs->count < 2) {
        return;
    }
    double* composites = (double*)malloc(sizeof(double) * (size_t)runs->count);
    if (composites == nullptr) {
        fatal_no_memory("the processors' composites");
    }
    int n = 0;
    for (int i = 0; i < runs->count; i++) {
        if (!runs->cpus[i].gone) {
            composites[n++] = runs->cpus[i].composite;
        }
    }
    double median = n > 0 ? cpus_median(composites, n) : 0.0;
    free(composites);
    if (n < 2) {
        return;
    }
    for (int i = 0; i < runs->count; i++) {
        CpuRun* c = &runs->cpus[i];
        c->slow = !c->gone && !c->runs.wrong && c->composite + c->spread < median;
    }
}

// Every processor at once in worker processes: each repetition one worker
// pinned to each processor, all started before any is waited for, then one
// check worker on each.
static void cpus_measure_workers_at_once(const Options* o, unsigned selected, Watch* watch,
                                         CpuRuns* out) {
    Worker* workers = (Worker*)malloc(sizeof(Worker) * (size_t)out->count);
    if (workers == nullptr) {
        fatal_no_memory("the workers");
    }
    for (int i = 0; i < out->count; i++) {
        runs_begin(selected, o->repeat, &out->cpus[i].runs);
    }
    if (watch != nullptr) {
        watch_step(watch, "measuring on every processor at once");
    }
    for (int pass = 0; pass <= o->repeat; pass++) {
        bool check = pass == o->repeat;
        for (int i = 0; i < out->count; i++) {
            CpuRun* c = &out->cpus[i];
            workers[i].pid = 0;
            if (c->runs.gone) {
                continue;
            }
            WorkerJob job;
            if (check) {
                runs_check_job(o, &c->runs, c->cpu, false, &job);
            } else {
                runs_sample_job(o, &c->runs, c->cpu, false, &job);
            }
            workers_start(&job, &workers[i]);
        }
        for (int i = 0; i < out->count; i++) {
            if (workers[i].pid == 0) {
                continue;
            }
            WorkerReply reply;
            workers_finish(&workers[i], &reply);
            if (check) {
                runs_take_check(&out->cpus[i].runs, &reply);
            } else {
                runs_take(&out->cpus[i].runs, &reply);
            }
        }
    }
    if (watch != nullptr) {
        watch_erase(watch);
    }
    for (int i = 0; i < out->count; i++) {
        CpuRun* c = &out->cpus[i];
        c->gone = c->runs.gone;
        if (!c->gone) {
            cpus_composite(c);
        }
    }
    free(workers);
}

void cpus_measure(const Options* o, unsigned selected, Watch* watch, Warnings* w, CpuRuns* out) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        fatal_error("cannot read the processors this process may use");
    }
    out->count = CPU_COUNT(&set);
    out->selected = selected;
    out->wrong = false;
    out->gone = 0;
    out->samples = nullptr;
    out->cpus = (CpuRun*)calloc((size_t)out->count, sizeof(CpuRun));
    if (out->cpus == nullptr) {
        fatal_no_memory("the processors' results");
    }
    int i = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && i < out->count; cpu++) {
        if (CPU_ISSET(cpu, &set)) {
            out->cpus[i].cpu = cpu;
            cpus_topology(&out->cpus[i]);
            i++;
        }
    }
    if (o->workers && o->cpus == OPTIONS_CPUS_EACH) {
        // Each processor's samples from workers pinned to it; this process
        // stays where it is.
        for (i = 0; i < out->count; i++) {
            CpuRun* c = &out->cpus[i];
            if (watch != nullptr) {
                watch->cpu = c->cpu;
            }
            runs_measure(o, selected, c->cpu, nullptr, watch, &c->runs);
            c->gone = c->runs.gone;
            if (!c->gone) {
                cpus_composite(c);
            }
        }
    } else if (o->workers) {
        cpus_measure_workers_at_once(o, selected, watch, out);
    } else if (o->cpus == OPTIONS_CPUS_EACH) {
        for (i = 0; i < out->count; i++) {
            CpuRun* c = &out->cpus[i];
            if (!cpus_pin(c->cpu)) {
                c->gone = true;
                continue;
            }
            if (watch != nullptr) {
                watch->cpu = c->cpu;
            }
            cpus_measure_here(o, selected, watch, c);
            c->gone = !cpus_still_listed(c->cpu);
        }
        // Back to every processor that is still there.
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            warn(w, "cannot return to the processors this process could use before; it stays on "
                    "the last one it measured on");
        }
    } else {
        pthread_t* threads = (pthread_t*)malloc(sizeof(pthread_t) * (size_t)out->count);
        CpusThread* args = (CpusThread*)malloc(sizeof(CpusThread) * (size_t)out->count);
        if (threads == nullptr || args == nullptr) {
            fatal_no_memory("the threads");
        }
        if (watch != nullptr) {
            watch_step(watch, "measuring on every processor at once");
        }
        for (i = 0; i < out->count; i++) {
            args[i] = CpusThread{o, selected, &out->cpus[i]};
            if (pthread_create(&threads[i], nullptr, cpus_thread, &args[i]) != 0) {
                fatal_error("cannot start a thread for processor %d", out->cpus[i].cpu);
            }
        }
        for (i = 0; i < out->count; i++) {
            pthread_join(threads[i], nullptr);
        }
        if (watch != nullptr) {
            watch_erase(watch);
        }
        free(args);
        free(threads);
    }
    for (i = 0; i < out->count; i++) {
        const CpuRun* c = &out->cpus[i];
        out->wrong = out->wrong || (!c->gone && c->runs.wrong);
        out->gone += c->gone ? 1 : 0;
    }
    if (out->gone == out->count) {
        fatal_error("every processor left the affinity set: nothing was measured");
    }
    cpus_mark_slow(out, selected == KERNEL_ALL ? o->repeat : 0);
    cpus_summarise(out, o->repeat);
}

void cpus_print(const CpuRuns* runs) {
    printf("%4s %7s %5s %-9s", "CPU", "package", "core", "siblings");
    bool composite = runs->selected == KERNEL_ALL;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        if ((runs->selected & (1u << k)) != 0) {
            int width = (int)strlen(KERNELS[k]->word);
            printf(" %*s", width > CPUS_RATE_WIDTH ? width : CPUS_RATE_WIDTH, KERNELS[k]->word);
        }
    }
    if (composite) {
        printf(" %*s", CPUS_RATE_WIDTH, "Composite");
    }
    printf("  %s\n", "verdict");
    int wrong = 0;
    int slow = 0;
    for (int i = 0; i < runs->count; i++) {
        const CpuRun* c = &runs->cpus[i];
        printf("%4d %7d %5d %-9s", c->cpu, c->package, c->core, c->siblings);
        if (c->gone) {
            printf("  not measured: processor %d left the affinity set\n", c->cpu);
            continue;
        }
        for (int k = 0; k < KERNEL_COUNT; k++) {
            if ((runs->selected & (1u << k)) != 0) {
                printf(" %9.2f", c->runs.medians[k]);
            }
        }
        if (composite) {
            printf(" %9.2f", c->composite);
        }
        printf("  ");
        if (c->runs.wrong) {
            wrong++;
            printf("WRONG");
            for (int k = 0; k < KERNEL_COUNT; k++) {
                if (c->runs.verdicts[k] == CHECK_WRONG) {
                    printf(" %s", KERNELS[k]->name);
                }
            }
            printf("\n");
        } else if (c->slow) {
            slow++;
            printf("slow\n");
        } else {
            printf("ok\n");
        }
    }
    printf("%d processors: %d ok, %d slow, %d WRONG", runs->count,
           runs->count - wrong - slow - runs->gone, slow, wrong);
    if (runs->gone > 0) {
        printf(", %d gone", runs->gone);
    }
    printf("\n");
}

void cpus_release(CpuRuns* runs) {
    for (int i = 0; i < runs->count; i++) {
        runs_release(&runs->cpus[i].runs);
    }
    free(runs->cpus);
    runs->cpus = nullptr;
    free(runs->samples);
    runs->samples = nullptr;
}
