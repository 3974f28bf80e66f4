// Beam paths along masks and text: flattening and windowing per frame, for a
// 10,000-vertex mask and a 20-character line of text at 1080p, default
// controls. Single-threaded by design (one pass per outline before rendering).
#include "bench_main.h"
#include "platform/platform.h"
#include "refhost/text_outlines.h"
#include "scene/path_geometry.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using kelix::BeamPath;
using kelix::OutlineVertex;
using kelix::PathWindowParams;
using kelix::SourceOutline;

// The controls' defaults: offsets 0 .. 100 %, sizes 100 %, roundness 0.5,
// "Offset Size" on, "Core Size" 3.
PathWindowParams defaultControls(float downsampleScale) {
    PathWindowParams p;
    p.downsampleScale = downsampleScale;
    p.coreSize = 3.0f;
    p.startOffset = 0.0f;
    p.endOffset = 1.0f;
    p.startSize = 100.0f;
    p.endSize = 100.0f;
    p.startRoundness = 0.5f;
    p.endRoundness = 0.5f;
    p.offsetSize = true;
    return p;
}

// A smooth closed Lissajous figure filling a 1920 x 1080 frame, 10,000
// vertices with tangents a third of the way to their neighbours: some 36,000
// pixels of outline, 18,000 points at full resolution.
SourceOutline lissajousMask(int vertices) {
    SourceOutline mask;
    const double step = 2.0 * M_PI / vertices;
    for (int v = 0; v < vertices; ++v) {
        const double a = v * step;
        const double x = 960 + 900 * std::sin(7 * a), y = 540 + 500 * std::sin(11 * a + 0.3);
        const double dx = 900 * 7 * std::cos(7 * a) * step / 3,
                     dy = 500 * 11 * std::cos(11 * a + 0.3) * step / 3;
        mask.vertices.push_back({static_cast<float>(x), static_cast<float>(y),
                                 static_cast<float>(-dx), static_cast<float>(-dy),
                                 static_cast<float>(dx), static_cast<float>(dy)});
    }
    mask.vertices.push_back(mask.vertices.front());
    mask.closed = true;
    return mask;
}

// Text contours as the capture hands them on: tangents made relative in
// double, then narrowed; the first vertex repeated.
std::vector<SourceOutline> textLine() {
    refhost::TextStyle style;
    style.sizePixels = 130.0;
    style.originX = 40.0;
    style.originY = 600.0;
    std::vector<SourceOutline> outlines;
    for (const refhost::TextPath& path : refhost::textOutlines("KELIX BEAMS ON TEXT!", style)) {
        SourceOutline o;
        for (const refhost::TextPathVertex& v : path.vertices) {
            o.vertices.push_back(
                {static_cast<float>(v.x), static_cast<float>(v.y),
                 static_cast<float>(v.tanInX - v.x), static_cast<float>(v.tanInY - v.y),
                 static_cast<float>(v.tanOutX - v.x), static_cast<float>(v.tanOutY - v.y)});
        }
        o.vertices.push_back(o.vertices.front());
        o.closed = true;
        outlines.push_back(std::move(o));
    }
    return outlines;
}

// What the capture does per frame: every outline flattened and windowed.
void measurePaths(benchmark::State& state, const std::vector<SourceOutline>& outlines,
                  const PathWindowParams& params) {
    std::vector<BeamPath> paths;
    for (auto _ : state) {
        paths.clear();
        for (const SourceOutline& o : outlines) {
            kelix::appendBeamPaths(o, params, paths);
        }
        benchmark::DoNotOptimize(paths.data());
    }
    std::size_t points = 0;
    for (const BeamPath& p : paths) {
        points += p.size();
    }
    state.counters["outlines"] = static_cast<double>(outlines.size());
    state.counters["paths"] = static_cast<double>(paths.size());
    state.counters["points"] = static_cast<double>(points);
}

void BM_MaskPaths(benchmark::State& state) {
    measurePaths(state, {lissajousMask(10000)},
                 defaultControls(1.0f / static_cast<float>(state.range(0))));
}
BENCHMARK(BM_MaskPaths)->ArgName("downsample")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_MaskFlattenOnly(benchmark::State& state) {
    const SourceOutline mask = lissajousMask(10000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelix::flattenOutline(mask, 1.0f));
    }
}
BENCHMARK(BM_MaskFlattenOnly)->Unit(benchmark::kMillisecond);

void BM_MaskWindowedStretch(benchmark::State& state) {
    // Offsets 25 .. 75 % shifted by 270 degrees: the stretch crosses the start.
    PathWindowParams params = defaultControls(1.0f);
    params.startOffset = 0.25f;
    params.endOffset = 0.75f;
    params.maskEvolution = 270 * 65536;
    measurePaths(state, {lissajousMask(10000)}, params);
}
BENCHMARK(BM_MaskWindowedStretch)->Unit(benchmark::kMillisecond);

void BM_TextPaths(benchmark::State& state) {
    measurePaths(state, textLine(), defaultControls(1.0f));
}
BENCHMARK(BM_TextPaths)->Unit(benchmark::kMicrosecond);

// The reference host's side: FreeType layout of the same line, for scale.
void BM_TextOutlinesFromFreeType(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(textLine());
    }
}
BENCHMARK(BM_TextOutlinesFromFreeType)->Unit(benchmark::kMicrosecond);

} // namespace

KELIX_BENCHMARK_MAIN()
