// Single-thread evaluation rates of the noise functions (items per second
// is evaluations per second).
#include "bench_main.h"
#include "noise/noise_primitives.h"
#include "noise/ridged_noise.h"

#include <benchmark/benchmark.h>

namespace {

// Evaluates `noise` at points along a slanted line, so that successive
// evaluations fall into different lattice cells as a distortion grid row does.
template <typename Noise>
void evaluateAlongLine(benchmark::State& state, Noise noise) {
    constexpr float kStep = 0.173f;
    float x = 0.5f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(noise(x, 0.37f * x + 12.0f, 3.25f));
        x += kStep;
        if (x > 500.0f) {
            x = -500.0f;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The same line four points at a time, as the distortion grid calls the
// four-lane functions: neighbouring points one step apart.
template <typename Noise>
void evaluateAlongLine4(benchmark::State& state, Noise noise) {
    constexpr float kStep = 0.173f;
    float x = 0.5f;
    kelix::NoisePoints4 p;
    float out[4];
    for (auto _ : state) {
        for (int l = 0; l < 4; ++l) {
            p.x[l] = x;
            p.y[l] = 0.37f * x + 12.0f;
            p.z[l] = 3.25f;
            x += kStep;
        }
        noise(p, out);
        benchmark::DoNotOptimize(out);
        if (x > 500.0f) {
            x = -500.0f;
        }
    }
    state.SetItemsProcessed(4 * state.iterations());
}

void BM_ImprovedNoise3(benchmark::State& state) {
    evaluateAlongLine(state,
                      [](float x, float y, float z) { return kelix::improvedNoise3(x, y, z); });
}
BENCHMARK(BM_ImprovedNoise3);

void BM_ImprovedNoise3x4(benchmark::State& state) {
    evaluateAlongLine4(state, [](const kelix::NoisePoints4& p, float(&out)[4]) {
        kelix::improvedNoise3x4(p, out);
    });
}
BENCHMARK(BM_ImprovedNoise3x4);

void BM_OctaveNoise5(benchmark::State& state) {
    evaluateAlongLine(state, [](float x, float y, float z) {
        return kelix::octaveNoise({x, y, z}, 5);
    });
}
BENCHMARK(BM_OctaveNoise5);

void BM_OctaveNoise5x4(benchmark::State& state) {
    evaluateAlongLine4(state, [](const kelix::NoisePoints4& p, float(&out)[4]) {
        kelix::octaveNoise4(p, 5, out);
    });
}
BENCHMARK(BM_OctaveNoise5x4);

void BM_Ridged5(benchmark::State& state) {
    const kelix::RidgedGenerator generator(5000u, 5);
    evaluateAlongLine(
        state, [&generator](float x, float y, float z) { return generator.ridged(x, y, z); });
}
BENCHMARK(BM_Ridged5);

void BM_Ridged5x4(benchmark::State& state) {
    const kelix::RidgedGenerator generator(5000u, 5);
    evaluateAlongLine4(state, [&generator](const kelix::NoisePoints4& p, float(&out)[4]) {
        generator.ridged4(p, out);
    });
}
BENCHMARK(BM_Ridged5x4);

} // namespace

KELIX_BENCHMARK_MAIN()
