// veltrix2-sweep: each kernel over a range of sizes, from working sets that
// fit the first-level cache to ones well past the last, the report's own two
// size sets, and the report's sizes on 1, 2, 4, ... threads, on Google
// Benchmark. Inputs come from the benchmark's generator, built outside the
// timed loop as the measurement routines build them; the rate counters use
// the kernels' own operation counts, so their Mflops read like the report's.
//
// Threaded runs: every thread sets up its own copy of the input, drawn from
// its own generator exactly as a one-thread run draws it, in blocks it
// allocates itself (malloc gives each thread its own arena, so no two
// threads write to one cache line). Nothing writable is shared but the
// slots in which each thread leaves the digest of its result after its last
// iteration; the last thread to arrive compares them.
#include "harness/version.h"
#include "kernels/fft.h"
#include "kernels/lu.h"
#include "kernels/montecarlo.h"
#include "kernels/sor.h"
#include "kernels/sparse.h"
#include "measure/measure.h"
#include "support/clones.h"
#include "support/digest.h"
#include "support/memory.h"
#include "support/random.h"
#include "timing/barrier.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <time.h>

enum SweepKernel { SWEEP_FFT, SWEEP_SOR, SWEEP_MONTECARLO, SWEEP_SPARSE, SWEEP_LU, SWEEP_KERNELS };

static const char* const SWEEP_NAMES[SWEEP_KERNELS] = {"FFT", "SOR", "MonteCarlo", "Sparse", "LU"};

// Monte Carlo has no size in the report; its points in the report's sets
// draw this many samples an iteration.
static const int SWEEP_REPORT_SAMPLES = 1 << 20;

// One thread's input and output for one kernel.
struct SweepData {
    SweepKernel kernel;
    int n;  // points, side, order or samples
    int nz; // requested nonzeros (sparse)
    RandomStream* r;
    double* data;    // FFT points
    RowMatrix a;     // SOR grid, LU input
    RowMatrix lu;    // LU working matrix
    int* pivot;      // LU pivots
    double* x;       // sparse input
    double* y;       // sparse output
    double* val;     // sparse values
    int* row;        // sparse row starts
    int* col;        // sparse columns
    double estimate; // Monte Carlo
};

// Draws the input; false when memory ran out.
static bool sweep_setup(SweepData* d, SweepKernel kernel, int n, int nz) {
    memset(d, 0, sizeof *d);
    d->kernel = kernel;
    d->n = n;
    d->nz = nz;
    d->r = random_new(SHARED_SEED);
    if (d->r == nullptr) {
        return false;
    }
    switch (kernel) {
    case SWEEP_FFT:
        d->data = random_new_vector(2 * n, d->r);
        return d->data != nullptr;
    case SWEEP_SOR:
        d->a = random_new_matrix(n, n, d->r);
        return d->a != nullptr;
    case SWEEP_MONTECARLO:
        return true;
    case SWEEP_SPARSE: {
        int nr = nz / n;
        d->x = random_new_vector(n, d->r);
        d->y = memory_new_doubles(n);
        d->val = random_new_vector(nr * n, d->r);
        d->col = memory_new_ints(nz);
        d->row = memory_new_ints(n + 1);
        if (d->x == nullptr || d->y == nullptr || d->val == nullptr || d->col == nullptr ||
            d->row == nullptr) {
            return false;
        }
        sparse_pattern(n, nr, d->row, d->col);
        return true;
    }
    case SWEEP_LU:
        d->a = random_new_matrix(n, n, d->r);
        d->lu = matrix_new(n, n);
        d->pivot = memory_new_ints(n);
        return d->a != nullptr && d->lu != nullptr && d->pivot != nullptr;
    default:
        return false;
    }
}

// One iteration: the work of one cycle of the kernel's measurement.
static void sweep_work(SweepData* d) {
    switch (d->kernel) {
    case SWEEP_FFT:
        fft_forward(2 * d->n, d->data);
        fft_inverse(2 * d->n, d->data);
        barrier_keep(d->data);
        break;
    case SWEEP_SOR:
        sor_relax(d->n, d->n, SOR_OMEGA, d->a, 1);
        barrier_keep(d->a);
        break;
    case SWEEP_MONTECARLO:
        d->estimate = montecarlo_pi(d->n);
        barrier_keep_double(d->estimate);
        break;
    case SWEEP_SPARSE:
        sparse_multiply(d->n, d->y, d->val, d->row, d->col, d->x, 1);
        barrier_keep(d->y);
        break;
    case SWEEP_LU:
        matrix_copy(d->n, d->n, d->lu, d->a);
        lu_decompose(d->n, d->n, d->lu, d->pivot);
        barrier_keep(d->lu);
        barrier_keep(d->pivot);
        break;
    default:
        break;
    }
}

static double sweep_flops(const SweepData* d) {
    switch (d->kernel) {
    case SWEEP_FFT:
        return fft_flops(d->n);
    case SWEEP_SOR:
        return sor_flops(d->n, d->n, 1);
    case SWEEP_MONTECARLO:
        return montecarlo_flops(d->n);
    case SWEEP_SPARSE:
        return sparse_flops(d->n, d->nz, 1);
    case SWEEP_LU:
        return lu_flops(d->n);
    default:
        return 0.0;
    }
}

// The working set in bytes.
static double sweep_bytes(const SweepData* d) {
    double n = d->n;
    switch (d->kernel) {
    case SWEEP_FFT:
        return 16.0 * n;
    case SWEEP_SOR:
        return 8.0 * n * n;
    case SWEEP_MONTECARLO:
        return (double)sizeof(RandomStream);
    case SWEEP_SPARSE:
        // val and col per entry, row per row, x and y per element.
        return 12.0 * d->nz + 4.0 * (n + 1) + 16.0 * n;
    case SWEEP_LU:
        return 16.0 * n * n + 4.0 * n;
    default:
        return 0.0;
    }
}

// The digest of the kernel's output, every double's bits (and LU's pivots).
static uint64_t sweep_digest(const SweepData* d) {
    int n = d->n;
    switch (d->kernel) {
    case SWEEP_FFT:
        return digest_doubles(DIGEST_START, d->data, 2 * n);
    case SWEEP_SOR:
    case SWEEP_LU: {
        RowMatrix m = d->kernel == SWEEP_SOR ? d->a : d->lu;
        uint64_t h = DIGEST_START;
        for (int i = 0; i < n; i++) {
            h = digest_doubles(h, m[i], n);
        }
        if (d->kernel == SWEEP_LU) {
            for (int j = 0; j < n; j++) {
                h = digest_u64(h, (uint64_t)d->pivot[j]);
            }
        }
        return h;
    }
    case SWEEP_MONTECARLO:
        return digest_doubles(DIGEST_START, &d->estimate, 1);
    case SWEEP_SPARSE:
        return digest_doubles(DIGEST_START, d->y, n);
    default:
        return DIGEST_START;
    }
}

static void sweep_release(SweepData* d) {
    free(d->data);
    free(d->row);
    free(d->col);
    free(d->val);
    free(d->y);
    free(d->x);
    free(d->pivot);
    matrix_delete(d->n, d->n, d->lu);
    matrix_delete(d->n, d->n, d->a);
    random_delete(d->r);
}

static double sweep_wall_seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1.0e-9;
}

// Runs the benchmark's iterations of d's kernel and returns this thread's
// own rate in Mflops over the wall-clock time of its loop (0 when too short
// to read).
static double sweep_timed(benchmark::State& state, SweepData* d) {
    double start = sweep_wall_seconds();
    for (auto _ : state) {
        sweep_work(d);
    }
    double seconds = sweep_wall_seconds() - start;
    return seconds > 0.0 ? sweep_flops(d) * (double)state.iterations() / seconds * 1.0e-6 : 0.0;
}

// Times one kernel at one size on one thread. Mflops is the library's rate;
// the label repeats it as a plain number for the console.
static void sweep_kernel(benchmark::State& state, SweepKernel kernel, int n, int nz) {
    SweepData d;
    if (!sweep_setup(&d, kernel, n, nz)) {
        state.SkipWithError("out of memory");
        sweep_release(&d);
        return;
    }
    double mine = sweep_timed(state, &d);
    state.counters["Mflops"] =
        benchmark::Counter(sweep_flops(&d) * 1.0e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = benchmark::Counter(sweep_bytes(&d));
    char label[64];
    snprintf(label, sizeof label, "%.2f Mflops", mine);
    state.SetLabel(label);
    sweep_release(&d);
}

static void sweep_fft(benchmark::State& state) {
    sweep_kernel(state, SWEEP_FFT, (int)state.range(0), 0);
}
static void sweep_sor(benchmark::State& state) {
    sweep_kernel(state, SWEEP_SOR, (int)state.range(0), 0);
}
static void sweep_montecarlo(benchmark::State& state) {
    sweep_kernel(state, SWEEP_MONTECARLO, (int)state.range(0), 0);
}
static void sweep_sparse(benchmark::State& state) {
    int n = (int)state.range(0);
    sweep_kernel(state, SWEEP_SPARSE, n, (int)state.range(1));
}
static void sweep_lu(benchmark::State& state) {
    sweep_kernel(state, SWEEP_LU, (int)state.range(0), 0);
}

// The size sweep.
BENCHMARK(sweep_fft)->Name("FFT")->RangeMultiplier(2)->Range(1 << 4, 1 << 22);
BENCHMARK(sweep_sor)->Name("SOR")->RangeMultiplier(2)->Range(16, 2048);
BENCHMARK(sweep_montecarlo)->Name("MonteCarlo")->RangeMultiplier(16)->Range(1 << 10, 1 << 22);
// Five nonzeros a row, as at the report's default size.
BENCHMARK(sweep_sparse)
    ->Name("Sparse")
    ->Args({1000, 5000})
    ->Args({3000, 15000})
    ->Args({10000, 50000})
    ->Args({30000, 150000})
    ->Args({100000, 500000})
    ->Args({300000, 1500000})
    ->Args({1000000, 5000000});
BENCHMARK(sweep_lu)->Name("LU")->RangeMultiplier(2)->Range(16, 1024);

// The report's two size sets, one name prefix each: --benchmark_filter=^Report/
// runs the default configuration, ^ReportLarge/ the large one.
static void sweep_register_report(const char* prefix, const ProblemSizes& s) {
    std::string p = prefix;
    benchmark::RegisterBenchmark((p + "/FFT").c_str(), sweep_fft)->Arg(s.fft_points);
    benchmark::RegisterBenchmark((p + "/SOR").c_str(), sweep_sor)->Arg(s.sor_side);
    benchmark::RegisterBenchmark((p + "/MonteCarlo").c_str(), sweep_montecarlo)
        ->Arg(SWEEP_REPORT_SAMPLES);
    benchmark::RegisterBenchmark((p + "/Sparse").c_str(), sweep_sparse)
        ->Args({s.sparse_order, s.sparse_nonzeros});
    benchmark::RegisterBenchmark((p + "/LU").c_str(), sweep_lu)->Arg(s.lu_side);
}

// Threaded runs: each thread's digest, and how many threads have left theirs.
static uint64_t* sweep_thread_digests = nullptr;
static std::atomic<int> sweep_arrived{0};

// The one-thread rate of each kernel in each size set, left by the run on
// one thread for the later runs' efficiency.
static double sweep_one_thread_rate[SWEEP_KERNELS][2];

struct SweepThreaded {
    SweepKernel kernel;
    int set; // 0: default sizes, 1: large
    int n;
    int nz;
};

// Counters of a threaded run: Mflops, all threads per wall-clock second;
// Mflops_per_thread; efficiency, Mflops / (threads x the one-thread rate).
static void sweep_threaded(benchmark::State& state, SweepThreaded t) {
    SweepData d;
    bool ready = sweep_setup(&d, t.kernel, t.n, t.nz);
    int threads = state.threads();
    int self = state.thread_index();
    if (self == 0) {
        sweep_arrived.store(0, std::memory_order_relaxed);
    }
    if (!ready) {
        state.SkipWithError("out of memory");
        sweep_release(&d);
        return;
    }
    double mine = sweep_timed(state, &d);
    double flops = sweep_flops(&d);
    if (threads == 1) {
        sweep_one_thread_rate[t.kernel][t.set] = mine;
    }
    double one = sweep_one_thread_rate[t.kernel][t.set];
    // Each thread adds its own operations; the library sums the threads'
    // counters and divides by the wall-clock time (an iteration-invariant
    // counter would multiply by every thread's iterations once per thread).
    state.counters["Mflops"] = benchmark::Counter(flops * 1.0e-6 * (double)state.iterations(),
                                                  benchmark::Counter::kIsRate);
    state.counters["Mflops_per_thread"] = benchmark::Counter(
        flops * 1.0e-6 * (double)state.iterations(), benchmark::Counter::kAvgThreadsRate);
    state.counters["efficiency"] =
        benchmark::Counter(one > 0.0 ? mine / one : 0.0, benchmark::Counter::kAvgThreads);
    state.counters["bytes"] = benchmark::Counter(sweep_bytes(&d), benchmark::Counter::kAvgThreads);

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
        const ProblemSizes& s = *sets[set];
        const SweepThreaded runs[SWEEP_KERNELS] = {
            {SWEEP_FFT, set, s.fft_points, 0},
            {SWEEP_SOR, set, s.sor_side, 0},
            {SWEEP_MONTECARLO, set, SWEEP_REPORT_SAMPLES, 0},
            {SWEEP_SPARSE, set, s.sparse_order, s.sparse_nonzeros},
            {SWEEP_LU, set, s.lu_side, 0},
        };
        for (const SweepThreaded& t : runs) {
            std::string name = std::string("Threads/") + SWEEP_NAMES[t.kernel] + "/" +
                               (set == 0 ? "default" : "large");
            benchmark::RegisterBenchmark(name.c_str(),
                                         [t](benchmark::State& state) { sweep_threaded(state, t); })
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
