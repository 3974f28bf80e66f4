// Cost of the pool's loops themselves, without any work in the bodies.
#include "bench_main.h"
#include "parallel/worker_pool.h"

#include <benchmark/benchmark.h>

namespace {

// One parallelFor with an empty body and as many rows as workers, so every
// worker takes one job: the fixed cost every pixel stage pays per loop.
void BM_ParallelForEmptyBodyAllWorkers(benchmark::State& state) {
    kelix::WorkerPool& pool = kelix::WorkerPool::instance();
    const int rows = pool.workerCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelix::parallelFor(
            pool, [](kelix::ThreadWorkData&) { return true; }, rows));
    }
    state.counters["workers"] = pool.workerCount();
}
BENCHMARK(BM_ParallelForEmptyBodyAllWorkers)->UseRealTime();

// The same over 1080 rows (a 1920x1080 frame's row count): the band count
// stays the worker count, so the cost should match the loop above.
void BM_ParallelForEmptyBody1080Rows(benchmark::State& state) {
    kelix::WorkerPool& pool = kelix::WorkerPool::instance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelix::parallelFor(
            pool, [](kelix::ThreadWorkData&) { return true; }, 1080));
    }
}
BENCHMARK(BM_ParallelForEmptyBody1080Rows)->UseRealTime();

} // namespace

KELIX_BENCHMARK_MAIN()
