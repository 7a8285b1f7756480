// In turn, the process pins itself to each processor and runs what a plain
// run runs there, then restores its affinity. At once, one thread per
// processor pins itself, makes its own generator and problems, and times
// with its own thread's processor clock, so a rate is not divided among the
// threads; nothing is shared between threads but the table each writes its
// own row of. The kernels keep no state between calls, so they may run on
// every thread together.
#include "harness/cpus.h"

#include "harness/statistics.h"
#include "support/fatal.h"
#include "support/random.h"
#include "timing/timer.h"

#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The rate columns' width; a heading longer than this widens its own column.
static constexpr int CPUS_RATE_WIDTH = 9;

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

static void cpus_pin(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        fatal_error("cannot run on processor %d", cpu);
    }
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
    runs_measure(o, selected, &shared, watch, &c->runs);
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
    cpus_pin(t->c->cpu);
    timer_use_thread_clock();
    cpus_measure_here(t->o, t->selected, nullptr, t->c);
    return nullptr;
}

static int cpus_by_composite(const void* a, const void* b) {
    double x = *(const double*)a;
    double y = *(const double*)b;
    return x < y ? -1 : x > y ? 1 : 0;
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
    for (int i = 0; i < runs->count; i++) {
        composites[i] = runs->cpus[i].composite;
    }
    qsort(composites, (size_t)runs->count, sizeof(double), cpus_by_composite);
    int n = runs->count;
    double median =
        n % 2 == 1 ? composites[n / 2] : (composites[n / 2 - 1] + composites[n / 2]) / 2.0;
    free(composites);
    for (int i = 0; i < n; i++) {
        CpuRun* c = &runs->cpus[i];
        c->slow = !c->runs.wrong && c->composite + c->spread < median;
    }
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
    if (o->cpus == OPTIONS_CPUS_EACH) {
        for (i = 0; i < out->count; i++) {
            cpus_pin(out->cpus[i].cpu);
            if (watch != nullptr) {
                watch->cpu = out->cpus[i].cpu;
            }
            cpus_measure_here(o, selected, watch, &out->cpus[i]);
        }
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            warn(w, "cannot return to the processors this process could use before: it stays on "
                    "processor %d",
                 out->cpus[out->count - 1].cpu);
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
        out->wrong = out->wrong || out->cpus[i].runs.wrong;
    }
    cpus_mark_slow(out, selected == KERNEL_ALL ? o->repeat : 0);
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
    printf("%d processors: %d ok, %d slow, %d WRONG\n", runs->count, runs->count - wrong - slow,
           slow, wrong);
}

void cpus_release(CpuRuns* runs) {
    for (int i = 0; i < runs->count; i++) {
        runs_release(&runs->cpus[i].runs);
    }
    free(runs->cpus);
    runs->cpus = nullptr;
}
