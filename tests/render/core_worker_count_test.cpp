#include "render/core_outline.h"
#include "render/core_rasterizer.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace kelix {
namespace {

struct CorePlanes {
    FloatPlane opacity{320, 240};
    FloatPlane coverage{320, 240};
};

RenderSettings baseSettings() {
    RenderSettings s;
    s.coreSize = 6.0f;
    s.startSize = 100.0f;
    s.endSize = 60.0f;
    s.startRoundness = s.endRoundness = 80.0f;
    s.endOffset = 1.0f;
    s.flickerSpeed = 3.0f;
    s.flickerIntensity = 40.0f;
    return s;
}

CorePlanes render(const RenderSettings& s, WorkerPool& pool) {
    const CoreCapRadii r = coreCapRadii(s, 1.0f);
    CorePlanes planes;
    for (const CorePolygon& p : buildCorePolygons(s, 1.0f, 0.4f, r.start, r.end, 240, pool)) {
        PolygonRasterParams params;
        params.points = &p.points;
        params.opacity = p.opacity;
        rasterizeCorePolygon(params, planes.opacity, planes.coverage, p.nonZeroFill, pool);
    }
    return planes;
}

bool identical(const FloatPlane& a, const FloatPlane& b) {
    return std::memcmp(a.pixels(), b.pixels(), sizeof(float) * a.pixelCount()) == 0;
}

// The same outlines built and drawn by one worker and by many give the same
// planes bit for bit: every band's work depends only on its own rows.
TEST(CoreWorkerCount, PlanesDoNotDependOnTheNumberOfWorkers) {
    RenderSettings capsule = baseSettings();
    capsule.beamSamples = {{30.0f, 200.0f, 290.0f, 35.0f}};

    RenderSettings swept = baseSettings();
    for (int k = 0; k < 50; ++k) {
        const float t = k / 49.0f;
        swept.beamSamples.push_back(
            {40.0f + 30.0f * t, 220.0f - 60.0f * t * t, 280.0f - 50.0f * t, 20.0f + 80.0f * t});
    }

    // Self-crossing loops (a rose) and a second path, with per-path flicker.
    RenderSettings paths = baseSettings();
    paths.maskRandomization = true;
    BeamPath rose;
    for (int i = 0; i < 500; ++i) {
        const float a = 6.2831853f * i / 500.0f;
        const float r = 100.0f * std::cos(3.0f * a);
        rose.push_back({160.0f + r * std::cos(a), 120.0f + r * std::sin(a),
                        2.0f + 3.0f * std::fabs(std::sin(5.0f * a)), 4.0f});
    }
    paths.beamPaths = {rose, {{10, 10, 5, 5}, {300, 230, 1, 5}, {20, 200, 4, 3}}};

    WorkerPool one(1);
    WorkerPool all(platform::processorCount());
    WorkerPool odd(3);
    for (const RenderSettings* s : {&capsule, &swept, &paths}) {
        const CorePlanes reference = render(*s, one);
        for (WorkerPool* pool : {&all, &odd}) {
            const CorePlanes other = render(*s, *pool);
            EXPECT_TRUE(identical(reference.opacity, other.opacity)) << pool->workerCount();
            EXPECT_TRUE(identical(reference.coverage, other.coverage)) << pool->workerCount();
        }
        double sum = 0.0;
        for (std::size_t i = 0; i < reference.coverage.pixelCount(); ++i) {
            sum += reference.coverage.pixels()[i];
        }
        EXPECT_GT(sum, 100.0);
    }
}

} // namespace
} // namespace kelix
