// Runs one pool scenario in a fresh process and reports on standard output,
// so that a hang or a crash at unload or exit is seen by the test that
// started it, not suffered by it. Usage: pool_probe SCENARIO MODULE_PATH
#include "parallel/worker_pool.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using RunLoop = std::int64_t (*)(std::int32_t);
using WorkerCount = std::int32_t (*)();

constexpr std::int32_t kRows = 1000;

int fail(const char* what) {
    std::printf("FAIL %s\n", what);
    return 1;
}

int threadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        closedir(dir);
    }
    return count;
}

// The loaded stand-in module and its two entry points.
struct ProbeModule {
    void* handle = nullptr;
    RunLoop run = nullptr;
    WorkerCount workers = nullptr;
};

bool openProbe(const char* path, ProbeModule& probe) {
    probe.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (probe.handle == nullptr) {
        std::printf("FAIL dlopen: %s\n", dlerror());
        return false;
    }
    probe.run = reinterpret_cast<RunLoop>(dlsym(probe.handle, "kelixProbeRunLoop"));
    probe.workers = reinterpret_cast<WorkerCount>(dlsym(probe.handle, "kelixProbeWorkerCount"));
    if (probe.run == nullptr || probe.workers == nullptr) {
        std::printf("FAIL symbols\n");
        return false;
    }
    return true;
}

// Load, use and unload the module a few times: every unload must wake and
// join the workers (the thread count falls back) and really unload it.
int unload(const char* path) {
    const int threadsBefore = threadCount();
    for (int round = 0; round < 3; ++round) {
        ProbeModule probe;
        if (!openProbe(path, probe)) {
            return 1;
        }
        if (probe.run(kRows) != kRows) {
            return fail("loop");
        }
        if (threadCount() != threadsBefore + probe.workers()) {
            return fail("workers running");
        }
        if (dlclose(probe.handle) != 0) {
            return fail("dlclose");
        }
        if (dlopen(path, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
            return fail("module still loaded");
        }
        if (threadCount() != threadsBefore) {
            return fail("workers left after unload");
        }
    }
    std::printf("OK\n");
    return 0;
}

// Leave the module loaded and the pool idle; exit() must join the workers.
int moduleExit(const char* path) {
    ProbeModule probe;
    if (!openProbe(path, probe)) {
        return 1;
    }
    if (probe.run(kRows) != kRows) {
        return fail("loop");
    }
    std::printf("OK\n");
    std::fflush(stdout);
    std::exit(0);
}

// The pool linked into the program itself, running when main returns.
int staticExit() {
    std::atomic<std::int64_t> rows{0};
    kelix::parallelFor(
        kelix::WorkerPool::instance(),
        [&rows](kelix::ThreadWorkData& band) {
            rows += band.end - band.begin;
            return true;
        },
        kRows);
    if (rows.load() != kRows) {
        return fail("loop");
    }
    std::printf("OK\n");
    return 0;
}

int workerCount(const char* path) {
    ProbeModule probe;
    if (!openProbe(path, probe)) {
        return 1;
    }
    std::printf("%d\n", probe.workers());
    return 0;
}

// Make thread creation fail part-way through the first start by capping the
// address space at a little more than two thread stacks beyond what is in
// use, then lift the cap: the next start must succeed.
int retry(const char* path) {
#if defined(__SANITIZE_ADDRESS__)
    (void)path;
    std::printf("SKIP the sanitizer's allocator does not run under an address-space cap\n");
    return 0;
#else
    ProbeModule probe;
    if (!openProbe(path, probe)) {
        return 1;
    }
    pthread_attr_t attr;
    std::size_t stackSize = 0;
    pthread_getattr_default_np(&attr);
    pthread_attr_getstacksize(&attr, &stackSize);
    pthread_attr_destroy(&attr);

    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    rlimit original{};
    getrlimit(RLIMIT_AS, &original);
    rlimit capped = original;
    capped.rlim_cur = static_cast<rlim_t>(pages) * 4096 + stackSize * 5 / 2;
    if (pages == 0 || setrlimit(RLIMIT_AS, &capped) != 0) {
        return fail("cap");
    }
    const std::int64_t first = probe.run(kRows);
    setrlimit(RLIMIT_AS, &original);
    if (first != -EAGAIN) {
        std::printf("FAIL first start gave %lld, not -EAGAIN\n", static_cast<long long>(first));
        return 1;
    }
    if (probe.run(kRows) != kRows) {
        return fail("second start");
    }
    std::printf("OK %d\n", probe.workers());
    return 0;
#endif
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s unload|module-exit|static-exit|workers|retry MODULE\n",
                     argv[0]);
        return 2;
    }
    const char* scenario = argv[1];
    const char* path = argv[2];
    if (std::strcmp(scenario, "unload") == 0) {
        return unload(path);
    }
    if (std::strcmp(scenario, "module-exit") == 0) {
        return moduleExit(path);
    }
    if (std::strcmp(scenario, "static-exit") == 0) {
        return staticExit();
    }
    if (std::strcmp(scenario, "workers") == 0) {
        return workerCount(path);
    }
    if (std::strcmp(scenario, "retry") == 0) {
        return retry(path);
    }
    return 2;
}
