// veltrix2-sweep: each kernel over a range of sizes, from working sets that
// fit the first-level cache to ones well past the last, on Google Benchmark.
// Inputs come from the benchmark's generator, built outside the timed loop
// as the measurement routines build them; the rate counter uses the kernels'
// own operation counts, so its Mflops read like the report's.
#include "harness/version.h"
#include "kernels/fft.h"
#include "kernels/lu.h"
#include "kernels/montecarlo.h"
#include "kernels/sor.h"
#include "kernels/sparse.h"
#include "measure/measure.h"
#include "support/memory.h"
#include "support/random.h"
#include "timing/barrier.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

// Mflops from an operation count per iteration, and the working set in bytes.
static void sweep_counters(benchmark::State& state, double flops, double bytes) {
    state.counters["Mflops"] =
        benchmark::Counter(flops * 1.0e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = benchmark::Counter(bytes);
}

static void sweep_fft(benchmark::State& state) {
    int n = (int)state.range(0);
    RandomStream* r = random_new(SHARED_SEED);
    double* data = random_new_vector(2 * n, r);
    if (data == nullptr) {
        state.SkipWithError("out of memory");
    }
    for (auto _ : state) {
        fft_forward(2 * n, data);
        fft_inverse(2 * n, data);
        barrier_keep(data);
    }
    sweep_counters(state, fft_flops(n), 16.0 * n);
    free(data);
    random_delete(r);
}
BENCHMARK(sweep_fft)->Name("FFT")->RangeMultiplier(2)->Range(1 << 4, 1 << 22);

static void sweep_sor(benchmark::State& state) {
    int side = (int)state.range(0);
    RandomStream* r = random_new(SHARED_SEED);
    RowMatrix g = random_new_matrix(side, side, r);
    if (g == nullptr) {
        state.SkipWithError("out of memory");
    }
    for (auto _ : state) {
        sor_relax(side, side, SOR_OMEGA, g, 1);
        barrier_keep(g);
    }
    sweep_counters(state, sor_flops(side, side, 1), 8.0 * side * side);
    matrix_delete(side, side, g);
    random_delete(r);
}
BENCHMARK(sweep_sor)->Name("SOR")->RangeMultiplier(2)->Range(16, 2048);

static void sweep_montecarlo(benchmark::State& state) {
    int samples = (int)state.range(0);
    for (auto _ : state) {
        barrier_keep_double(montecarlo_pi(samples));
    }
    sweep_counters(state, montecarlo_flops(samples), (double)sizeof(RandomStream));
}
BENCHMARK(sweep_montecarlo)->Name("MonteCarlo")->RangeMultiplier(16)->Range(1 << 10, 1 << 22);

static void sweep_sparse(benchmark::State& state) {
    int n = (int)state.range(0);
    int nz = 5 * n;
    int nr = nz / n;
    RandomStream* r = random_new(SHARED_SEED);
    double* x = random_new_vector(n, r);
    double* y = memory_new_doubles(n);
    double* val = random_new_vector(nr * n, r);
    int* col = memory_new_ints(nz);
    int* row = memory_new_ints(n + 1);
    if (x == nullptr || y == nullptr || val == nullptr || col == nullptr || row == nullptr) {
        state.SkipWithError("out of memory");
    } else {
        sparse_pattern(n, nr, row, col);
    }
    for (auto _ : state) {
        sparse_multiply(n, y, val, row, col, x, 1);
        barrier_keep(y);
    }
    // val and col per entry, row per row, x and y per element.
    sweep_counters(state, sparse_flops(n, nz, 1), 12.0 * nz + 4.0 * (n + 1) + 16.0 * n);
    free(row);
    free(col);
    free(val);
    free(y);
    free(x);
    random_delete(r);
}
BENCHMARK(sweep_sparse)
    ->Name("Sparse")
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Arg(300000)
    ->Arg(1000000);

static void sweep_lu(benchmark::State& state) {
    int n = (int)state.range(0);
    RandomStream* r = random_new(SHARED_SEED);
    RowMatrix a = random_new_matrix(n, n, r);
    RowMatrix lu = matrix_new(n, n);
    int* pivot = memory_new_ints(n);
    if (a == nullptr || lu == nullptr || pivot == nullptr) {
        state.SkipWithError("out of memory");
    }
    for (auto _ : state) {
        matrix_copy(n, n, lu, a);
        lu_decompose(n, n, lu, pivot);
        barrier_keep(lu);
    }
    sweep_counters(state, lu_flops(n), 16.0 * n * n + 4.0 * n);
    free(pivot);
    matrix_delete(n, n, lu);
    matrix_delete(n, n, a);
    random_delete(r);
}
BENCHMARK(sweep_lu)->Name("LU")->RangeMultiplier(2)->Range(16, 1024);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const BuildInfo* b = build_info();
    benchmark::AddCustomContext("veltrix2_version", b->version);
    benchmark::AddCustomContext("veltrix2_compiler", b->compiler);
    benchmark::AddCustomContext("veltrix2_flags", b->flags);
    benchmark::AddCustomContext("veltrix2_build_type", b->build_type);
    benchmark::AddCustomContext("veltrix2_tuning", b->tuning);
    benchmark::AddCustomContext("veltrix2_revision", b->revision);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
