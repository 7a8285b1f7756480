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
//
// Outputs: the library drops write errors, so standard output is flushed and
// checked at the end, and the --benchmark_out file is written by the library
// into a file held in memory and copied, checked, to the named file when the
// runs end. Results that did not arrive end the sweep with status 1.
#include "harness/build.h"
#include "measure/kernel.h"
#include "support/clones.h"
#include "support/digest.h"
#include "support/fatal.h"
#include "support/random.h"
#include "timing/timer.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <iostream>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// One benchmark: a kernel at sizes, and the cycles of one iteration.
struct SweepPoint {
    int kernel; // index into KERNELS
    int size[KERNEL_SIZES_MAX]; // the kernel's own sizes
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
    d->problem = d->kernel->build(p->size, d->r);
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
    double flops = d->kernel->flops(p->size, p->cycles);
    return seconds > 0.0 ? flops * (double)state.iterations() / seconds * 1.0e-6 : 0.0;
}

// Times one kernel at one size on one thread. Mflops is the library's rate;
// the label repeats it as a plain number for the console.
static void sweep_kernel(benchmark::State& state, SweepPoint p) {
    SweepData d;
    sweep_setup(&d, &p);
    double mine = sweep_timed(state, &d, &p);
    state.counters["Mflops"] = benchmark::Counter(d.kernel->flops(p.size, p.cycles) * 1.0e-6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = benchmark::Counter(d.kernel->bytes(p.size));
    char label[64];
    snprintf(label, sizeof label, "%.2f Mflops", mine);
    state.SetLabel(label);
    sweep_release(&d);
}

// The point of kernel k at sizes s: the kernel's benchmark arguments at s
// name it, and set the cycles of an iteration.
static SweepPoint sweep_point(int k, const ProblemSizes& s, int set, long* args, int* count) {
    SweepPoint p = {k, {}, 1, set};
    *count = KERNELS[k]->args(kernel_sizes(&s, k), args);
    p.cycles = KERNELS[k]->set_args(p.size, args);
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
        int count = KERNELS[k]->args(kernel_sizes(&SIZES_DEFAULT, k), defaults);
        for (int step = 0; args[0] <= range.last; step++) {
            SweepPoint p = {k, {}, 1, -1};
            p.cycles = KERNELS[k]->set_args(p.size, args);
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
    double flops = d.kernel->flops(p.size, p.cycles);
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
        benchmark::Counter(d.kernel->bytes(p.size), benchmark::Counter::kAvgThreads);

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
    "                   this process may use; only when the filter names them, as\n"
    "                   --benchmark_filter=^Threads/ does\n"
    "A filter that does not name Threads, or none, never starts the threaded runs;\n"
    "without a filter everything else is run.\n"
    "\n"
    "Counters: Mflops, the kernels' own operation counts per second (all threads\n"
    "together, per wall-clock second, in threaded runs; the console prints it with\n"
    "SI prefixes, so 5.7k/s is 5700 Mflops, and a plain number in the label);\n"
    "bytes, the working set; in threaded runs also Mflops_per_thread and\n"
    "efficiency, Mflops / (threads x the one-thread rate). A threaded run whose\n"
    "threads compute different bits is marked as an error.\n"
    "\n"
    "Results that cannot be written, on standard output or to the file of\n"
    "--benchmark_out=FILE (written when the runs end), end the sweep with status 1\n"
    "and a message.\n"
    "\n"
    "The manual: man veltrix2-sweep. Google Benchmark's own flags follow.\n\n";

// True when everything written to standard output so far has reached it.
// The reason of a failure is known only when this flush is the one that
// failed; *error is then set, else 0.
static bool sweep_stdout_written(int* error) {
    errno = 0;
    std::cout.flush();
    bool failed = fflush(stdout) != 0;
    *error = failed ? errno : 0;
    return !failed && ferror(stdout) == 0 && !std::cout.fail();
}

// The message of results lost on standard output, with its reason if known.
static void sweep_warn_stdout(int error) {
    fprintf(stderr, "veltrix2-sweep: cannot write the results on standard output%s%s\n",
            error != 0 ? ": " : "", error != 0 ? strerror(error) : "");
}

static void sweep_check_stdout() {
    int error = 0;
    if (!sweep_stdout_written(&error)) {
        sweep_warn_stdout(error);
        exit(1);
    }
}

// The help, in place of the library's: ours, then the library's flags.
static void sweep_help() {
    fputs(SWEEP_HELP, stdout);
    benchmark::PrintDefaultHelp();
    sweep_check_stdout();
}

// The file --benchmark_out names. The library writes its copy of the
// results through a stream that drops every error, so it is given a file
// held in memory instead, and the sweep copies that to the named file when
// the runs end, checking every write.
struct SweepOut {
    std::string path; // empty: no file asked for
    int held;         // the memory file, or -1
    int fd;           // the named file, opened before the runs, or -1
    std::string flag; // the library's --benchmark_out, naming the memory file
};

static const char SWEEP_OUT_FLAG[] = "--benchmark_out=";

// Builds the library's arguments in *args from argv: every --benchmark_out
// taken out (the last one counts, as in the library, and without one the
// library's variable BENCHMARK_OUT), and, when a file is asked for, one that
// names the memory file. *args ends with a null.
static void sweep_take_out(int argc, char** argv, SweepOut* out, std::vector<char*>* args) {
    out->held = -1;
    out->fd = -1;
    const char* env = getenv("BENCHMARK_OUT");
    out->path = env != nullptr ? env : "";
    args->push_back(argv[0]);
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], SWEEP_OUT_FLAG, sizeof SWEEP_OUT_FLAG - 1) == 0) {
            out->path = argv[i] + sizeof SWEEP_OUT_FLAG - 1;
        } else {
            args->push_back(argv[i]);
        }
    }
    if (!out->path.empty()) {
        out->held = memfd_create("veltrix2-sweep results", MFD_CLOEXEC);
        if (out->held < 0) {
            fatal_error("cannot hold the results for %s: %s", out->path.c_str(), strerror(errno));
        }
        out->flag = std::string(SWEEP_OUT_FLAG) + "/proc/self/fd/" + std::to_string(out->held);
        args->push_back(out->flag.data());
    }
    args->push_back(nullptr);
}

// Opens the named file, as the library would before the runs, so that a
// name that cannot be written ends the sweep before anything is measured.
static void sweep_open_out(SweepOut* out) {
    if (out->path.empty()) {
        return;
    }
    out->fd = open(out->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out->fd < 0) {
        fatal_error("cannot open %s: %s", out->path.c_str(), strerror(errno));
    }
}

// Copies the held results to the named file; 0, or the reason it failed.
static int sweep_write_out(const SweepOut* out) {
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        ssize_t got = pread(out->held, buffer, sizeof buffer, at);
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            break;
        }
        at += got;
        for (ssize_t done = 0; done < got;) {
            ssize_t wrote = write(out->fd, buffer + done, (size_t)(got - done));
            if (wrote < 0 && errno != EINTR) {
                return errno;
            }
            done += wrote > 0 ? wrote : 0;
        }
    }
    return close(out->fd) == 0 ? 0 : errno;
}

int main(int argc, char** argv) {
    fatal_set_program("veltrix2-sweep");
    SweepOut out;
    std::vector<char*> args;
    sweep_take_out(argc, argv, &out, &args);
    int count = (int)args.size() - 1;
    benchmark::Initialize(&count, args.data(), sweep_help);
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    sweep_open_out(&out);
    int processors = sweep_processors();
    sweep_thread_digests = (uint64_t*)calloc((size_t)processors, sizeof(uint64_t));
    if (sweep_thread_digests == nullptr) {
        fputs("veltrix2-sweep: out of memory\n", stderr);
        return 1;
    }
    sweep_register_sizes();
    sweep_register_report("Report", SIZES_DEFAULT);
    sweep_register_report("ReportLarge", SIZES_LARGE);
    // The threaded runs take every processor and long; a filter that does
    // not name them (LU, say) must not start them.
    if (benchmark::GetBenchmarkFilter().find("Threads") != std::string::npos) {
        sweep_register_threads(processors);
    }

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

    int status = 0;
    if (out.fd >= 0) {
        int error = sweep_write_out(&out);
        if (error != 0) {
            fprintf(stderr, "veltrix2-sweep: cannot write %s: %s\n", out.path.c_str(),
                    strerror(error));
            status = 1;
        }
    }
    int error = 0;
    if (!sweep_stdout_written(&error)) {
        sweep_warn_stdout(error);
        status = 1;
    }
    return status;
}
