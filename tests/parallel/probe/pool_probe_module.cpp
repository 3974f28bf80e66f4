// A stand-in for the plug-in module: a shared library that carries its own
// process-wide pool, so a test can load it, use the pool and unload it.
#include "parallel/worker_pool.h"

#include <atomic>
#include <cstdint>
#include <system_error>

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

// Any failure to start other than a system error (no error code is this large).
constexpr std::int64_t kOtherFailure = -1000000;

// Starts the pool if needed and runs one loop over `rows` rows on it. Returns
// the number of rows visited, or minus the error code of a failed start.
PROBE_EXPORT std::int64_t kelixProbeRunLoop(std::int32_t rows) {
    try {
        kelix::WorkerPool& pool = kelix::WorkerPool::instance();
        std::atomic<std::int64_t> visited{0};
        kelix::parallelFor(
            pool,
            [&visited](kelix::ThreadWorkData& band) {
                visited += band.end - band.begin;
                return true;
            },
            rows);
        return visited.load();
    } catch (const std::system_error& e) {
        return -static_cast<std::int64_t>(e.code().value());
    } catch (...) {
        return kOtherFailure;
    }
}

PROBE_EXPORT std::int32_t kelixProbeWorkerCount() {
    return kelix::WorkerPool::instance().workerCount();
}
