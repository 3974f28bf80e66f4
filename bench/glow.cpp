// The glow stage at default controls, against a reference kernel B measured
// in the same run: one pool pass that reads and writes both glow work planes
// three times (the memory traffic of loading, filtering columns and filtering
// rows once each at this machine's bandwidth).
//
// Default controls: glow sizes [60, 19.9, 8, 2.9 x 100 %] x 2 x 3.07 x 0.5,
// intensities as the driver derives them from the defaults, a capsule core of
// half-width 3 down the middle 70 % of the frame, rectangles from its bounds
// grown by 3.7 sigma + 2.
#include "render/glow.h"
#include "parallel/worker_pool.h"

#include "bench_main.h"
#include "glow_reference.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

namespace kelix {
namespace {

constexpr int kCoreHalfWidth = 3;

struct Frame {
    int width, height;
    FloatPlane source, core, outer, coreGlow;
    GlowLayers layers;
    RenderSettings settings;
};

Frame makeFrame(int width, int height, float sizeScale, float rectScale) {
    Frame f{width,
            height,
            FloatPlane(width, height),
            FloatPlane(width, height),
            FloatPlane(width, height),
            FloatPlane(width, height),
            {},
            {}};
    const int cx = width / 2;
    const int top = static_cast<int>(height * 0.15f);
    const int bottom = static_cast<int>(height * 0.85f);
    for (int y = top; y < bottom; ++y) {
        for (int x = cx - kCoreHalfWidth; x < cx + kCoreHalfWidth; ++x) {
            f.source.at(x, y) = 1.0f;
            f.core.at(x, y) = 1.0f;
        }
    }
    // Defaults: spread 0.5, size multiplier 3.07, halo size 100 %.
    const float s = 2.0f * 3.07f * 0.5f;
    const float glowSize[4] = {60.0f * s, 19.9f * s, 8.0f * s, 2.9f * s * 100.0f * 0.01f};
    // Glow intensity 50 %, multiplier 67.64, bias 0.5, halo intensity 100 %.
    const float i = 50.0f * 67.64f * 0.005f;
    const float bias = 0.5f;
    const float g = 0.16f * i * 100.0f;
    f.layers.intensity = {2.13f * i * bias, 0.86f * i * ((bias - 1.0f) * 0.65f + 1.0f),
                          0.37f * i * ((bias - 1.0f) * 0.4f + 1.0f),
                          g * (bias - 1.0f) * 0.002f + g * 0.01f};
    const float minX = static_cast<float>(cx - kCoreHalfWidth);
    const float maxX = static_cast<float>(cx + kCoreHalfWidth);
    for (int l = 0; l < 4; ++l) {
        f.layers.sigma[l] = glowSize[l] * sizeScale;
        const float e = 3.7f * glowSize[l] * rectScale + 2.0f;
        const float w = static_cast<float>(width);
        const float h = static_cast<float>(height);
        const float left = std::clamp(minX - e, 0.0f, w);
        const float topE = std::clamp(static_cast<float>(top) - e, 0.0f, h);
        const float right = std::clamp(maxX + e, 0.0f, w);
        const float bottomE = std::clamp(static_cast<float>(bottom) + e, 0.0f, h);
        f.layers.rect[l] = {static_cast<int>(left), static_cast<int>(topE),
                            static_cast<int>(w - right), static_cast<int>(h - bottomE)};
    }
    f.settings.glowPreGamma = 1.0f;
    f.settings.brightness = 1.0f;
    return f;
}

using bench::BM_ReferenceB;

// range(2): glow sizes in percent of the default; range(3): 1 keeps the
// default rectangles (only the sigmas change), 0 grows them with the sizes as
// the driver does; range(4): 1 for one worker.
void BM_RenderGlow(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const float scale = static_cast<float>(state.range(2)) * 0.01f;
    Frame f = makeFrame(w, h, scale, state.range(3) == 1 ? 1.0f : scale);
    WorkerPool single(1);
    WorkerPool& pool = state.range(4) == 1 ? single : WorkerPool::instance();
    renderGlow(PixelDepth::Bits8, f.source, f.core, f.layers, f.settings, f.outer, f.coreGlow,
               pool); // makes the work planes
    for (auto _ : state) {
        renderGlow(PixelDepth::Bits8, f.source, f.core, f.layers, f.settings, f.outer, f.coreGlow,
                   pool);
        benchmark::ClobberMemory();
    }
}

// The stage's four loops one by one, to see where the time goes.
void BM_GlowSteps(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const int step = static_cast<int>(state.range(2));
    Frame f = makeFrame(w, h, 1.0f, 1.0f);
    GlowWorkPlanes& planes = glowWorkPlanes(PixelDepth::Bits8);
    prepareGlowWorkPlanes(planes, w, h);
    std::array<GlowFilter, 2> filter;
    for (int p = 0; p < 2; ++p) {
        filter[p].coefficients =
            fastGaussianCoefficients(f.layers.sigma[2 * p], f.layers.sigma[2 * p + 1]);
        filter[p].matrix = boundaryMatrix(filter[p].coefficients);
        filter[p].region = glowPairRegion(f.layers.rect[2 * p], f.layers.rect[2 * p + 1], w, h);
    }
    loadGlowSource(f.source, planes, w, h);
    const char* names[] = {"load", "columns", "rows", "combine"};
    state.SetLabel(names[step]);
    for (auto _ : state) {
        switch (step) {
        case 0:
            loadGlowSource(f.source, planes, w, h);
            break;
        case 1:
            glowColumnPass(planes, w, h, filter);
            break;
        case 2:
            glowRowPass(planes, w, h, filter);
            break;
        default:
            combineGlowLayers(planes, f.core, f.layers.intensity, f.settings, f.outer, f.coreGlow);
            break;
        }
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_ReferenceB)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RenderGlow)
    ->ArgNames({"w", "h", "size%", "fixedRects", "single"})
    ->Args({1920, 1080, 100, 0, 0})
    ->Args({1920, 1080, 25, 0, 0})
    ->Args({1920, 1080, 400, 0, 0})
    ->Args({1920, 1080, 25, 1, 0})
    ->Args({1920, 1080, 400, 1, 0})
    ->Args({1920, 1080, 100, 0, 1})
    ->Args({3840, 2160, 100, 0, 0})
    ->Args({3840, 2160, 25, 0, 0})
    ->Args({3840, 2160, 400, 0, 0})
    ->Args({3840, 2160, 100, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GlowSteps)
    ->ArgNames({"w", "h", "step"})
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2, 3}})
    ->ArgsProduct({{3840}, {2160}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace kelix

KELIX_BENCHMARK_MAIN()
