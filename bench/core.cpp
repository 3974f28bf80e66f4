// The beam core's stages at 1920 x 1080: outline building, coverage, and the
// box blurs the driver applies to the core planes.
#include "render/box_blur.h"
#include "render/core_outline.h"
#include "render/core_rasterizer.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace kelix {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The default beam: "Core Size" 3, sizes 100 %, roundness 0.5.
RenderSettings defaultSettings() {
    RenderSettings s;
    s.coreSize = 3.0f;
    s.startSize = s.endSize = 100.0f;
    s.startRoundness = s.endRoundness = 50.0f;
    s.startOffset = 0.0f;
    s.endOffset = 1.0f;
    s.beamSamples = {{960.0f, 918.0f, 960.0f, 162.0f}};
    return s;
}

// 200 motion samples: the start sweeps 800 px sideways, the end 400 px.
RenderSettings sweptSettings() {
    RenderSettings s = defaultSettings();
    s.beamSamples.clear();
    for (int k = 0; k < 200; ++k) {
        const float t = k / 199.0f;
        s.beamSamples.push_back({560.0f + 800.0f * t, 918.0f, 760.0f + 400.0f * t, 162.0f});
    }
    return s;
}

// One long mask: 5,000 points waving across the frame.
RenderSettings pathSettings() {
    RenderSettings s = defaultSettings();
    BeamPath path;
    for (int i = 0; i < 5000; ++i) {
        const float x = 100.0f + 1720.0f * i / 4999.0f;
        path.push_back({x, 540.0f + 300.0f * std::sin(x / 60.0f), 3.0f, 1.5f});
    }
    s.beamPaths = {path};
    return s;
}

std::vector<CorePolygon> buildFor(const RenderSettings& s) {
    const CoreCapRadii r = coreCapRadii(s, 1.0f);
    return buildCorePolygons(s, 1.0f, 0.0f, r.start, r.end, kHeight);
}

void buildOutlines(benchmark::State& state, RenderSettings (*settings)()) {
    const RenderSettings s = settings();
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildFor(s));
    }
}

// Planes are reused: coverage keeps adding up, which costs the same.
void rasterize(benchmark::State& state, RenderSettings (*settings)()) {
    const std::vector<CorePolygon> polygons = buildFor(settings());
    FloatPlane opacity(kWidth, kHeight);
    FloatPlane coverage(kWidth, kHeight);
    for (auto _ : state) {
        for (const CorePolygon& p : polygons) {
            PolygonRasterParams params;
            params.points = &p.points;
            params.opacity = p.opacity;
            rasterizeCorePolygon(params, opacity, coverage, p.nonZeroFill);
        }
        benchmark::ClobberMemory();
    }
}

void boxBlurFrame(benchmark::State& state) {
    const float size = static_cast<float>(state.range(0));
    FloatPlane source(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            source.at(x, y) = static_cast<float>((x * 31 + y * 17) % 101) / 100.0f;
        }
    }
    FloatPlane destination(kWidth, kHeight);
    for (auto _ : state) {
        boxBlurTwice(destination, source, size, size, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
}

BENCHMARK_CAPTURE(rasterize, default_capsule, defaultSettings)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(buildOutlines, swept_200_samples, sweptSettings)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rasterize, swept_200_samples, sweptSettings)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(buildOutlines, path_5000_points, pathSettings)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rasterize, path_5000_points, pathSettings)->Unit(benchmark::kMicrosecond);
BENCHMARK(boxBlurFrame)->Arg(4)->Arg(25)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kelix

KELIX_BENCHMARK_MAIN()
