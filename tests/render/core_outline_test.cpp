#include "render/core_outline.h"

#include "render/core_rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kelix {
namespace {

RenderSettings twoPointSettings(std::vector<BeamSample> samples) {
    RenderSettings s;
    s.beamSamples = std::move(samples);
    s.coreSize = 10.0f;
    s.startSize = s.endSize = 100.0f;
    s.startRoundness = s.endRoundness = 50.0f;
    s.startOffset = 0.0f;
    s.endOffset = 1.0f;
    return s;
}

std::vector<CorePolygon> build(const RenderSettings& s, int frameHeight = 1080,
                               float divisor = 1.0f, float time = 0.0f) {
    const CoreCapRadii r = coreCapRadii(s, divisor);
    return buildCorePolygons(s, divisor, time, r.start, r.end, frameHeight);
}

bool samePoints(const std::vector<Vec2>& a, const std::vector<Vec2>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(Vec2) * a.size()) == 0;
}

struct Bounds {
    float minX = std::numeric_limits<float>::max(), minY = minX;
    float maxX = -minX, maxY = -minX;
    bool operator==(const Bounds&) const = default;
};

Bounds boundsOf(const std::vector<Vec2>& points) {
    Bounds b;
    for (const Vec2& p : points) {
        b.minX = std::min(b.minX, p.x);
        b.minY = std::min(b.minY, p.y);
        b.maxX = std::max(b.maxX, p.x);
        b.maxY = std::max(b.maxY, p.y);
    }
    return b;
}

FloatPlane coverageOf(const std::vector<Vec2>& points, int w, int h, bool nonZero = false) {
    FloatPlane opacity(w, h);
    FloatPlane coverage(w, h);
    PolygonRasterParams params;
    params.points = &points;
    rasterizeCorePolygon(params, opacity, coverage, nonZero);
    return coverage;
}

bool samePixels(const FloatPlane& a, const FloatPlane& b) {
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.pixels(), b.pixels(), sizeof(float) * a.pixelCount()) == 0;
}

TEST(CoreOutline, CapVertexCounts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        CapRadii radii;
        int count;
    };
    const Case cases[] = {
        {{10.0f, 5.0f}, 10},   {{3.0f, 1.5f}, 4},       {{0.0f, 0.0f}, 4},
        {{4.9f, 100.7f}, 100}, {{nan, nan}, 4},         {{1e30f, 0.0f}, kMaxCapVertices},
        {{5.0f, nan}, 5},      {{4095.5f, 0.0f}, 4095},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(capVertexCount(c.radii), c.count) << c.radii.across << " " << c.radii.along;
    }
}

// The caps' ellipses reach 5 beyond the ends, but 10 vertices over 9 angle
// steps put none on the beam's axis: the outermost lie at 5 sin(4 pi / 9).
TEST(CoreOutline, CapsuleOfOneSample) {
    struct Case {
        float startOffset, endOffset;
        float sideStart, sideEnd; // the straight part
    };
    const Case cases[] = {{0.0f, 1.0f, 100.0f, 200.0f}, {0.25f, 0.75f, 125.0f, 175.0f}};
    const float reach = 5.0f * 0.98480775f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startOffset);
        RenderSettings s = twoPointSettings({{100.0f, 50.0f, 200.0f, 50.0f}});
        s.startOffset = c.startOffset;
        s.endOffset = c.endOffset;
        const CoreCapRadii r = coreCapRadii(s, 1.0f);
        EXPECT_EQ(r.start.across, 10.0f);
        EXPECT_EQ(r.start.along, 5.0f);
        const std::vector<CorePolygon> polys = build(s);
        ASSERT_EQ(polys.size(), 1u);
        EXPECT_FALSE(polys[0].nonZeroFill);
        EXPECT_EQ(polys[0].opacity, 1.0f);
        const std::vector<Vec2>& p = polys[0].points;
        ASSERT_EQ(p.size(), 24u);
        const Bounds b = boundsOf(p);
        EXPECT_NEAR(b.minY, 40.0f, 1e-4f);
        EXPECT_NEAR(b.maxY, 60.0f, 1e-4f);
        EXPECT_NEAR(b.minX, c.sideStart - reach, 1e-3f);
        EXPECT_NEAR(b.maxX, c.sideEnd + reach, 1e-3f);
        // Start cap from the right-hand side round behind the start; then the
        // sides and the end cap; the caps' end vertices repeat the side points.
        EXPECT_NEAR(p[0].x, c.sideStart, 1e-4f);
        EXPECT_NEAR(p[0].y, 40.0f, 1e-4f);
        EXPECT_LT(p[4].x, c.sideStart - 4.0f);
        EXPECT_NEAR(p[9].y, 60.0f, 1e-4f);
        EXPECT_EQ(p[10].x, c.sideStart);
        EXPECT_EQ(p[10].y, 60.0f);
        EXPECT_EQ(p[11].x, c.sideEnd);
        EXPECT_EQ(p[11].y, 60.0f);
        EXPECT_GT(p[16].x, c.sideEnd + 4.0f);
        EXPECT_EQ(p[22].x, c.sideEnd);
        EXPECT_EQ(p[22].y, 40.0f);
        EXPECT_EQ(p[23].x, c.sideStart);
        EXPECT_EQ(p[23].y, 40.0f);
    }
}

// With zero sizes the capsule collapses onto its centre line: a hairline
// when slanted, nothing when horizontal.
TEST(CoreOutline, ZeroSizesDrawAHairlineOnlyWhenSlanted) {
    struct Case {
        BeamSample sample;
        bool visible;
    };
    const Case cases[] = {{{10.0f, 10.0f, 50.0f, 40.0f}, true},
                          {{10.0f, 20.0f, 50.0f, 20.0f}, false}};
    for (const Case& c : cases) {
        RenderSettings s = twoPointSettings({c.sample});
        s.startSize = s.endSize = 0.0f;
        const std::vector<CorePolygon> polys = build(s);
        ASSERT_EQ(polys.size(), 1u);
        const FloatPlane cov = coverageOf(polys[0].points, 64, 64);
        for (int y = 11; y < 40; ++y) {
            float sum = 0.0f;
            for (int x = 0; x < 64; ++x) {
                sum += cov.at(x, y);
            }
            if (c.visible) {
                EXPECT_GE(sum, 1.0f / 16.0f) << y;
            } else {
                EXPECT_EQ(sum, 0.0f) << y;
            }
        }
    }
}

// A vertical beam moving right: the swept outline has one left and one
// right point per crossed row, at the outer sides of the first and last
// capsule, and does not depend on the number of workers.
TEST(CoreOutline, SweptHullOfSeveralSamples) {
    std::vector<BeamSample> samples;
    for (int k = 0; k < 5; ++k) {
        const float x = 100.0f + 10.0f * k;
        samples.push_back({x, 20.0f, x, 80.0f});
    }
    RenderSettings s = twoPointSettings(samples);
    s.coreSize = 5.0f; // radii 5 and 2.5: rows 17.5 .. 82.5
    const std::vector<CorePolygon> polys = build(s);
    ASSERT_EQ(polys.size(), 1u);
    EXPECT_FALSE(polys[0].nonZeroFill);
    const std::vector<Vec2>& hull = polys[0].points;
    ASSERT_EQ(hull.size(), 2u * 64u); // rows 18 .. 81
    for (std::size_t i = 0; i < 64; ++i) {
        const Vec2 left = hull[i];
        const Vec2 right = hull[hull.size() - 1 - i];
        EXPECT_EQ(left.y, 18.0f + i);
        EXPECT_EQ(right.y, left.y);
        if (left.y > 20.0f && left.y < 80.0f) {
            EXPECT_EQ(left.x, 95.0f);
            EXPECT_EQ(right.x, 145.0f);
        }
    }

    const CoreCapRadii r = coreCapRadii(s, 1.0f);
    for (int workers : {1, 3, 16}) {
        WorkerPool pool(workers);
        const auto again = buildCorePolygons(s, 1.0f, 0.0f, r.start, r.end, 1080, pool);
        EXPECT_TRUE(samePoints(again[0].points, hull)) << workers;
    }
}

// Only the frame's rows are traced; what lies beyond is summarised so that
// the outline inside the frame and the bounding box stay those of the full
// trace, however far outside the beam reaches. The full trace is taken from
// the same capsules moved down into a taller frame.
TEST(CoreOutline, SweptHullOutsideTheFrameKeepsItsBoundsAndItsPixels) {
    struct Case {
        const char* name;
        BeamSample first;
        float dx;
    };
    const Case cases[] = {
        {"through the frame", {50.0f, -400.0f, 150.0f, 500.0f}, 7.0f},
        {"above it", {20.0f, -300.0f, 180.0f, -40.0f}, 9.0f},
        {"below it", {180.0f, 140.0f, 20.0f, 300.0f}, -9.0f},
        {"far below", {120.0f, 40.0f, -3.0e5f, 2.0e5f}, 4.0f},
    };
    const float shift = 1000.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BeamSample> samples;
        std::vector<Vec2> capsules;
        std::vector<Vec2> shifted;
        for (int k = 0; k < 4; ++k) {
            BeamSample b = c.first;
            b.startX += c.dx * k;
            b.endX += c.dx * k;
            samples.push_back(b);
            const std::vector<CorePolygon> capsule = build(twoPointSettings({b}));
            for (Vec2 p : capsule[0].points) {
                capsules.push_back(p);
                shifted.push_back({p.x, p.y + shift});
            }
        }
        const RenderSettings s = twoPointSettings(samples);
        const std::vector<Vec2> clipped = build(s, 100)[0].points;
        EXPECT_TRUE(samePoints(sweepHull(capsules, 10, 10, 100), clipped));
        EXPECT_LE(clipped.size(), 2u * 102u + 4u);

        // Rows trunc(ymin) .. trunc(ymax) - 1 that have a crossing.
        const Bounds extent = boundsOf(capsules);
        const float firstRow = std::trunc(extent.minY) + (std::trunc(extent.minY) <= extent.minY);
        const float lastRow = std::trunc(extent.maxY) - 1.0f;
        const Bounds moved = boundsOf(sweepHull(shifted, 10, 10, 1 << 24));
        const Bounds b = boundsOf(clipped);
        EXPECT_NEAR(b.minX, moved.minX, 1e-2f);
        EXPECT_NEAR(b.maxX, moved.maxX, 1e-2f);
        EXPECT_EQ(b.minY, firstRow);
        EXPECT_EQ(b.maxY, lastRow);

        const std::vector<Vec2> tall = build(s, 1 << 24)[0].points;
        EXPECT_TRUE(samePixels(coverageOf(clipped, 200, 100), coverageOf(tall, 200, 100)));
    }
}

TEST(CoreOutline, BadTwoPointInputStaysBounded) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Thousands of samples sweeping a beam millions of pixels long.
    std::vector<BeamSample> samples;
    for (int k = 0; k < 3000; ++k) {
        samples.push_back({960.0f + k, -1.0e6f + 600.0f * k, 960.0f - k, 1.0e6f});
    }
    const std::vector<CorePolygon> swept = build(twoPointSettings(samples), 1080);
    ASSERT_EQ(swept.size(), 1u);
    EXPECT_LE(swept[0].points.size(), 2u * 1082u + 4u);
    FloatPlane cov = coverageOf(swept[0].points, 1920, 1080);
    EXPECT_GT(cov.at(960, 540), 0.0f);

    // NaN and huge geometry or radii: the outlines may be empty or odd, but
    // building and drawing them stays within the planes.
    const std::vector<std::vector<BeamSample>> cases = {
        {{nan, nan, nan, nan}},
        {{0.0f, 0.0f, nan, 5.0f}, {1.0f, 1.0f, 2.0f, 2.0f}},
        {{-3e38f, -3e38f, 3e38f, 3e38f}, {-3e38f, 3e38f, 3e38f, -3e38f}},
        {{5.0f, 5.0f, 5.0f, 5.0f}}, // zero length
    };
    for (const auto& c : cases) {
        RenderSettings s = twoPointSettings(c);
        for (const CorePolygon& p : build(s, 64)) {
            coverageOf(p.points, 64, 64);
        }
        s.coreSize = 1e30f;
        for (const CorePolygon& p : build(s, 64)) {
            EXPECT_LE(p.points.size(), 2u * kMaxCapVertices + 4u);
            coverageOf(p.points, 64, 64);
        }
    }
}

RenderSettings pathSettings(std::vector<BeamPath> paths) {
    RenderSettings s = twoPointSettings({{0, 0, 1, 1}});
    s.beamPaths = std::move(paths);
    return s;
}

// Caps only where the unscaled size exceeds 0.1; sizes and roundness scale
// with the downsample divisor, positions do not.
TEST(CoreOutline, PathRibbons) {
    auto line = [](float first, float last) {
        return BeamPath{{10, 10, first, 4}, {20, 10, 4, 4}, {30, 10, last, 4}};
    };
    struct Case {
        const char* name;
        BeamPath path;
        std::size_t points; // 0: no polygon
    };
    const std::size_t caps = 5; // from the core radii 5 and 2.5 at half resolution
    const Case cases[] = {
        {"both caps", line(4, 4), 2 * caps + 6},
        {"thin start", line(0.1f, 4), caps + 6},
        {"thin end", line(4, 0.1f), caps + 6},
        {"no caps", line(0, 0), 6},
        {"two points", {{10, 10, 4, 4}, {30, 10, 4, 4}}, 2 * caps + 4},
        {"one point", {{10, 10, 4, 4}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CorePolygon> polys = build(pathSettings({c.path}), 1080, 2.0f);
        if (c.points == 0) {
            EXPECT_TRUE(polys.empty());
            continue;
        }
        ASSERT_EQ(polys.size(), 1u);
        EXPECT_TRUE(polys[0].nonZeroFill);
        EXPECT_EQ(polys[0].opacity, 1.0f);
        EXPECT_EQ(polys[0].points.size(), c.points);
    }

    // Geometry at half resolution: half-width 4 becomes 2, the caps reach
    // roundness 4 x 0.5 = 2 beyond the ends.
    const std::vector<CorePolygon> polys = build(pathSettings({line(4, 4)}), 1080, 2.0f);
    const std::vector<Vec2>& p = polys[0].points;
    EXPECT_EQ(p[caps].x, 10.0f);
    EXPECT_EQ(p[caps].y, 12.0f);
    EXPECT_EQ(p.back().x, 10.0f);
    EXPECT_EQ(p.back().y, 8.0f);
    const Bounds b = boundsOf(p);
    EXPECT_NEAR(b.minX, 8.0f, 0.05f);
    EXPECT_NEAR(b.maxX, 32.0f, 0.05f);
    EXPECT_NEAR(b.minY, 8.0f, 1e-4f);
    EXPECT_NEAR(b.maxY, 12.0f, 1e-4f);
}

// With "Mask Randomization" each path draws once from one state seeded per
// call, in list order (also a path too short to draw), so the opacities
// repeat for the same seed and time and never go below 0.
TEST(CoreOutline, PerPathFlickerOpacity) {
    const BeamPath a{{10, 10, 3, 2}, {90, 20, 3, 2}};
    const BeamPath dot{{50, 50, 3, 2}};
    auto opacities = [](std::vector<BeamPath> paths, std::int32_t seed, float time,
                        float intensity = 50.0f) {
        RenderSettings s = pathSettings(std::move(paths));
        s.maskRandomization = true;
        s.randomSeed = seed;
        s.flickerSpeed = 2.0f;
        s.flickerIntensity = intensity;
        std::vector<float> out;
        for (const CorePolygon& p : build(s, 1080, 1.0f, time)) {
            out.push_back(p.opacity);
        }
        return out;
    };
    const std::vector<float> three = opacities({a, a, a}, 7, 1.3f);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(opacities({a, a, a}, 7, 1.3f), three);
    EXPECT_EQ(opacities({a}, 7, 1.3f), std::vector<float>{three[0]});
    EXPECT_EQ(opacities({a, dot, a}, 7, 1.3f), (std::vector<float>{three[0], three[2]}));
    EXPECT_NE(three[0], three[1]);
    EXPECT_NE(opacities({a}, 8, 1.3f), std::vector<float>{three[0]});
    EXPECT_NE(opacities({a}, 7, 1.9f), std::vector<float>{three[0]});
    for (float o : three) {
        EXPECT_TRUE(o >= 1.0f - 0.62f * 0.5f && o <= 1.0f + 0.62f * 0.5f) << o;
    }

    const std::vector<float> strong = opacities(std::vector<BeamPath>(40, a), 3, 0.7f, 1e4f);
    EXPECT_TRUE(std::all_of(strong.begin(), strong.end(), [](float o) { return o >= 0.0f; }));
    EXPECT_TRUE(std::any_of(strong.begin(), strong.end(), [](float o) { return o == 0.0f; }));
}

} // namespace
} // namespace kelix
