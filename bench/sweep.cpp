// veltrix2-sweep: each kernel over a range of sizes, from working sets that
// fit the first-level cache to ones larger than most last-level caches, the
// report's own two size sets, and the report's sizes on 1, 2, 4, ...
// threads, on Google Benchmark. Every problem is built through the kernel's
// own description, as the run builds it, outside the timed loop; one
// iteration is the work of one cycle of the kernel's measurement (Monte
// Carlo: an estimate from the benchmark's sample count), and the rate
// counters use the kernels' own operation counts, so their Mflops read like
// the report's.
//
// Threaded runs: every thread builds its own copy of the problem, drawn from
// its own generator exactly as a one-thread run draws it, in blocks it
// allocates itself (malloc gives each thread its own arena, so no two
// threads write to one cache line). Nothing writable is shared but the
// slots in which each thread leaves the digest of its result after its last
// iteration; the last thread to arrive compares them.
#include "harness/build.h"
#include "measure/kernel.h"
#include "support/clones.h"
#include "support/digest.h"
#include "support/random.h"
#include "timing/timer.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

// One benchmark: a kernel at sizes, and the cycles of one iteration.
struct SweepPoint {
    int kernel; // index into KERNELS
    ProblemSizes sizes;
    int cycles;
    int set; // for threaded runs: 0 default sizes, 1 large; else -1
};

// One thread's problem.
struct SweepData {
    const Kernel* kernel;
    RandomStream* r;
    void* problem;
};

static void sweep_setup(SweepData* d, const SweepPoint* p) {
    d->kernel = KERNELS[p->kernel];
    d->r = random_new(SHARED_SEED);
    if (d->r == nullptr) {
        fputs("veltrix2-sweep: out of memory\n", stderr);
        exit(1);
    }
    d->problem = d->kernel->build(&p->sizes, d->r);
}

static void sweep_release(SweepData* d) {
    d->kernel->release(d->problem);
    random_delete(d->r);
}

// The digest of the problem's outputs, every double's bits and the integer
// outputs.
static uint64_t sweep_digest(SweepData* d) {
    KernelOutputs o;
    d->kernel->outputs(d->problem, &o);
    uint64_t h = DIGEST_START;
    for (int i = 0; i < o.row_count; i++) {
        h = digest_doubles(h, o.rows[i], o.row_length);
    }
    for (int i = 0; i < o.int_count; i++) {
        h = digest_u64(h, (uint64_t)(int64_t)o.ints[i]);
    }
    return h;
}

// Runs the benchmark's iterations of d's kernel and returns this thread's
// own rate in Mflops over the wall-clock time of its loop (0 when too short
// to read).
static double sweep_timed(benchmark::State& state, SweepData* d, const SweepPoint* p) {
    double start = timer_wall_now();
    for (auto _ : state) {
        d->kernel->work(d->problem, p->cycles);
    }
    double seconds = timer_wall_now() - start;
    double flops = d->kernel->flops(&p->sizes, p->cycles);
    return seconds > 0.0 ? flops * (double)state.iterations() / seconds * 1.0e-6 : 0.0;
}

// Times one kernel at one size on one thread. Mflops is the library's rate;
// the label repeats it as a plain number for the console.
static void sweep_kernel(benchmark::State& state, SweepPoint p) {
    SweepData d;
    sweep_setup(&d, &p);
    double mine = sweep_timed(state, &d, &p);
    state.counters["Mflops"] = benchmark::Counter(d.kernel->flops(&p.sizes, p.cycles) * 1.0e-6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = benchmark::Counter(d.kernel->bytes(&p.sizes));
    char label[64];
    snprintf(label, sizeof label, "%.2f Mflops", mine);
    state.SetLabel(label);
    sweep_release(&d);
}

// The point of kernel k at sizes s: the kernel's benchmark arguments at s
// name it, and set the cycles of an iteration.
static SweepPoint sweep_point(int k, const ProblemSizes& s, int set, long* args, int* count) {
    SweepPoint p = {k, s, 1, set};
    *count = KERNELS[k]->args(&s, args);
    p.cycles = KERNELS[k]->set_args(&p.sizes, args);
    return p;
}

static void sweep_register(const std::string& name, const SweepPoint& p, const long* args,
                           int count) {
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
        name.c_str(), [p](benchmark::State& state) { sweep_kernel(state, p); });
    std::vector<int64_t> a(args, args + count);
    b->Args(a);
}

// The size sweep of every kernel, as its description gives it.
static void sweep_register_sizes() {
    for (int k = 0; k < KERNEL_COUNT; k++) {
        const KernelSweep& range = KERNELS[k]->sweep;
        long args[2] = {range.first[0], range.first[1]};
        long defaults[2];
        int count = KERNELS[k]->args(&SIZES_DEFAULT, defaults);
        for (int step = 0; args[0] <= range.last; step++) {
            SweepPoint p = {k, SIZES_DEFAULT, 1, -1};
            p.cycles = KERNELS[k]->set_args(&p.sizes, args);
            sweep_register(KERNELS[k]->word, p, args, count);
            if (range.factor != 0) {
                args[0] *= range.factor;
            } else {
                args[0] = step % 2 == 0 ? args[0] * 3 : args[0] / 3 * 10;
                args[1] = args[0] * range.ratio;
            }
        }
    }
}

// The report's two size sets, one name prefix each: --benchmark_filter=^Report/
// runs the default configuration, ^ReportLarge/ the large one.
static void sweep_register_report(const char* prefix, const ProblemSizes& s) {
    for (int k = 0; k < KERNEL_COUNT; k++) {
        long args[2];
        int count = 0;
        SweepPoint p = sweep_point(k, s, -1, args, &count);
        sweep_register(std::string(prefix) + "/" + KERNELS[k]->word, p, args, count);
    }
}

// Threaded runs: each thread's digest, and how many threads have left theirs.
static uint64_t* sweep_thread_digests = nullptr;
static std::atomic<int> sweep_arrived{0};

// The one-thread rate of each kernel in each size set, left by the run on
// one thread for the later runs' efficiency.
static double sweep_one_thread_rate[KERNEL_COUNT][2];

// Counters of a threaded run: Mflops, all threads per wall-clock second;
// Mflops_per_thread; efficiency, Mflops / (threads x the one-thread rate).
static void sweep_threaded(benchmark::State& state, SweepPoint p) {
    SweepData d;
    int threads = state.threads();
    int self = state.thread_index();
    if (self == 0) {
        sweep_arrived.store(0, std::memory_order_relaxed);
    }
    sweep_setup(&d, &p);
    double mine = sweep_timed(state, &d, &p);
    double flops = d.kernel->flops(&p.sizes, p.cycles);
    if (threads == 1) {
        sweep_one_thread_rate[p.kernel][p.set] = mine;
    }
    double one = sweep_one_thread_rate[p.kernel][p.set];
    // Each thread adds its own operations; the library sums the threads'
    // counters and divides by the wall-clock time (an iteration-invariant
    // counter would multiply by every thread's iterations once per thread).
    state.counters["Mflops"] = benchmark::Counter(flops * 1.0e-6 * (double)state.iterations(),
                                                  benchmark::Counter::kIsRate);
    state.counters["Mflops_per_thread"] = benchmark::Counter(
        flops * 1.0e-6 * (double)state.iterations(), benchmark::Counter::kAvgThreadsRate);
    state.counters["efficiency"] =
        benchmark::Counter(one > 0.0 ? mine / one : 0.0, benchmark::Counter::kAvgThreads);
    state.counters["bytes"] =
        benchmark::Counter(d.kernel->bytes(&p.sizes), benchmark::Counter::kAvgThreads);

    sweep_thread_digests[self] = sweep_digest(&d);
    if (sweep_arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == threads) {
        for (int i = 1; i < threads; i++) {
            if (sweep_thread_digests[i] != sweep_thread_digests[0]) {
                char message[96];
                snprintf(message, sizeof message,
                         "thread %d computed other bits than thread 0: a faulty core?", i);
                state.SkipWithError(message);
                break;
            }
        }
    }
    sweep_release(&d);
}

// The processors this process may run on (its affinity, so taskset counts).
static int sweep_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

static void sweep_register_threads(int processors) {
    const ProblemSizes* sets[2] = {&SIZES_DEFAULT, &SIZES_LARGE};
    for (int set = 0; set < 2; set++) {
        for (int k = 0; k < KERNEL_COUNT; k++) {
            long args[2];
            int count = 0;
            SweepPoint p = sweep_point(k, *sets[set], set, args, &count);
            std::string name =
                std::string("Threads/") + KERNELS[k]->word + "/" + (set == 0 ? "default" : "large");
            benchmark::RegisterBenchmark(name.c_str(),
                                         [p](benchmark::State& state) { sweep_threaded(state, p); })
                ->ThreadRange(1, processors)
                ->UseRealTime();
        }
    }
}

static const char SWEEP_HELP[] =
    "veltrix2-sweep: the five veltrix2 kernels timed on Google Benchmark.\n"
    "\n"
    "Benchmarks, by name (select with --benchmark_filter=REGEX):\n"
    "  FFT/N SOR/N MonteCarlo/N Sparse/N LU/N   the size sweep, from working sets\n"
    "                                           in the first cache level to past the last\n"
    "  Report/...       the report's default sizes    (--benchmark_filter=^Report/)\n"
    "  ReportLarge/...  the report's -large sizes     (--benchmark_filter=^ReportLarge/)\n"
    "  Threads/KERNEL/default|large/real_time/threads:T\n"
    "                   the report's sizes on 1, 2, 4, ... threads up to the processors\n"
    "                   this process may use; only with --benchmark_filter=^Threads/\n"
    "Without a filter everything but the threaded runs is run.\n"
    "\n"
    "Counters: Mflops, the kernels' own operation counts per second (all threads\n"
    "together, per wall-clock second, in threaded runs; the console prints it with\n"
    "SI prefixes, so 5.7k/s is 5700 Mflops, and a plain number in the label);\n"
    "bytes, the working set; in threaded runs also Mflops_per_thread and\n"
    "efficiency, Mflops / (threads x the one-thread rate). A threaded run whose\n"
    "threads compute different bits is marked as an error.\n"
    "\n"
    "The manual: man veltrix2-sweep. Google Benchmark's own flags follow.\n\n";

int main(int argc, char** argv) {
    bool filtered = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) {
            fputs(SWEEP_HELP, stdout);
            fflush(stdout);
        }
        if (strncmp(argv[i], "--benchmark_filter", 18) == 0) {
            filtered = true;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (!filtered) {
        benchmark::SetBenchmarkFilter("-^Threads/");
    }
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    int processors = sweep_processors();
    sweep_thread_digests = (uint64_t*)calloc((size_t)processors, sizeof(uint64_t));
    if (sweep_thread_digests == nullptr) {
        fputs("veltrix2-sweep: out of memory\n", stderr);
        return 1;
    }
    sweep_register_sizes();
    sweep_register_report("Report", SIZES_DEFAULT);
    sweep_register_report("ReportLarge", SIZES_LARGE);
    sweep_register_threads(processors);

    const BuildInfo* b = build_info();
    benchmark::AddCustomContext("veltrix2_version", b->version);
    benchmark::AddCustomContext("veltrix2_compiler", b->compiler);
    benchmark::AddCustomContext("veltrix2_flags", b->flags);
    benchmark::AddCustomContext("veltrix2_build_type", b->build_type);
    benchmark::AddCustomContext("veltrix2_tuning", b->tuning);
    benchmark::AddCustomContext("veltrix2_revision", b->revision);
    benchmark::AddCustomContext("veltrix2_kernels", clones_path());
    benchmark::AddCustomContext("veltrix2_processors", std::to_string(processors));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    free(sweep_thread_digests);
    return 0;
}
