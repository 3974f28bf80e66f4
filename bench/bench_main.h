// The main function every benchmark program shares: it records the core
// count the figures were measured with.
#pragma once

#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <string>

namespace kelix::bench {

inline int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("processors (affinity mask)",
                                std::to_string(platform::processorCount()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace kelix::bench

#define KELIX_BENCHMARK_MAIN()                                                                     \
    int main(int argc, char** argv) {                                                              \
        return kelix::bench::runBenchmarks(argc, argv);                                            \
    }
