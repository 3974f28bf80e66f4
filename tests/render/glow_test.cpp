#include "render/glow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace kelix {
namespace {

constexpr float kToneFloor = 0.000485714f; // the tone curve at 0

struct Filter {
    GaussianCoefficients c;
    BoundaryMatrix m;
};

Filter makeFilter(double sigmaA, double sigmaB) {
    Filter f{fastGaussianCoefficients(sigmaA, sigmaB), {}};
    f.m = boundaryMatrix(f.c);
    return f;
}

GlowPair* at(GlowWorkPlanes& planes, int p, int width, int x, int y) {
    return planes.plane[p].get() + static_cast<std::ptrdiff_t>(y) * width + x;
}

bool samePlanes(const GlowWorkPlanes& a, const GlowWorkPlanes& b) {
    return a.pixelCount == b.pixelCount &&
           std::memcmp(a.plane[0].get(), b.plane[0].get(), a.pixelCount * sizeof(GlowPair)) == 0 &&
           std::memcmp(a.plane[1].get(), b.plane[1].get(), a.pixelCount * sizeof(GlowPair)) == 0;
}

TEST(FastGaussian, RejectsSigmaBelowHalfInEitherLane) {
    for (auto [a, b] : {std::pair{0.49, 2.0}, std::pair{2.0, 0.49}, std::pair{-1.0, -1.0},
                        std::pair{std::nan(""), 2.0}}) {
        try {
            fastGaussianCoefficients(a, b);
            ADD_FAILURE() << a << " " << b;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Fast Gaussian cannot handle sigma < 0.5.");
        }
    }
    EXPECT_NO_THROW(fastGaussianCoefficients(0.5, 0.5));
}

// An impulse in the middle of a long line: each lane becomes a symmetric bell
// of its own sigma holding the impulse's sum.
TEST(FilterLine, ImpulseGivesNormalisedSymmetricBellPerLane) {
    const std::pair<double, double> sigmas[] = {
        {0.5, 1.0}, {2.9, 3.556}, {8.0, 24.56}, {61.1, 184.2}};
    for (auto [sa, sb] : sigmas) {
        // The recursive filter's tail is longer than a Gaussian's: 8 sigma
        // on each side keep all but 1e-4 of the sum.
        const int mid = static_cast<int>(8 * std::max(sa, sb));
        const int n = 2 * mid + 1;
        std::vector<GlowPair> line(n, GlowPair{0.0, 0.0});
        line[mid] = {1.0, 1.0};
        const Filter f = makeFilter(sa, sb);
        filterLine(line.data(), 1, line.data() + n, f.c, f.m);
        for (int lane = 0; lane < 2; ++lane) {
            const double sigma = lane == 0 ? sa : sb;
            auto v = [&](int i) {
                return lane == 0 ? line[i].lane0 : line[i].lane1;
            };
            double sum = 0.0, second = 0.0;
            for (int i = 0; i < n; ++i) {
                sum += v(i);
                second += v(i) * (i - mid) * (i - mid);
            }
            EXPECT_NEAR(sum, 1.0, 1e-3) << sigma;
            for (int d = 1; d < mid; d += 7) {
                EXPECT_NEAR(v(mid + d), v(mid - d), 1e-6 * v(mid)) << sigma << " " << d;
            }
            EXPECT_GT(v(mid), v(mid + 1));
            // The recursive approximation comes out 7-10 % wide, and looser
            // for tiny sigmas.
            const double tolerance = sigma < 1.5 ? 0.35 : 0.12;
            EXPECT_NEAR(std::sqrt(second / sum), sigma, tolerance * sigma) << sigma;
        }
    }
}

TEST(FilterLine, ConstantLineStaysConstantInRowsAndColumns) {
    for (std::ptrdiff_t stride : {1, 5}) {
        for (double sigma : {0.5, 7.0, 150.0}) {
            const int n = 40;
            std::vector<GlowPair> buf(n * stride, GlowPair{-9.0, -9.0});
            for (int i = 0; i < n; ++i) {
                buf[i * stride] = {0.7, 0.25};
            }
            const Filter f = makeFilter(sigma, sigma * 2);
            filterLine(buf.data(), stride, buf.data() + (n - 1) * stride + 1, f.c, f.m);
            for (int i = 0; i < n * stride; ++i) {
                const bool inLine = i % stride == 0;
                EXPECT_NEAR(buf[i].lane0, inLine ? 0.7 : -9.0, 1e-8) << sigma << " " << i;
                EXPECT_NEAR(buf[i].lane1, inLine ? 0.25 : -9.0, 1e-8) << sigma << " " << i;
            }
        }
    }
}

// Lines of up to two elements are left alone; three are filtered; nothing
// around a line (before, after, or between strided elements) is touched.
TEST(FilterLine, ShortLinesStayInsideTheirElements) {
    const Filter f = makeFilter(3.0, 3.0);
    for (std::ptrdiff_t stride : {1, 3}) {
        for (int n = 0; n <= 3; ++n) {
            std::vector<GlowPair> buf(4 + 3 * 3 + 4, GlowPair{-5.0, -5.0});
            GlowPair* first = buf.data() + 4;
            for (int i = 0; i < n; ++i) {
                first[i * stride] = {static_cast<double>(i + 1), 1.0};
            }
            GlowPair* end = n == 0 ? first : first + (n - 1) * stride + 1;
            filterLine(first, stride, end, f.c, f.m);
            for (std::size_t i = 0; i < buf.size(); ++i) {
                const std::ptrdiff_t rel = static_cast<std::ptrdiff_t>(i) - 4;
                const bool inLine = rel >= 0 && rel % stride == 0 && rel / stride < n;
                if (!inLine) {
                    EXPECT_EQ(buf[i].lane0, -5.0) << stride << " " << n << " " << i;
                } else if (n < 3) {
                    EXPECT_EQ(buf[i].lane0, static_cast<double>(rel / stride + 1));
                } else {
                    EXPECT_NE(buf[i].lane0, static_cast<double>(rel / stride + 1));
                    EXPECT_NEAR(buf[i].lane1, 1.0, 1e-12);
                }
            }
        }
    }
}

TEST(GlowPairRegion, LargerRectangleClippedToTheFrame) {
    struct Case {
        GlowRect a, b;
        GlowRegion expected;
    };
    const Case cases[] = {
        // Nested rectangles: the larger one.
        {{10, 20, 30, 40}, {15, 25, 35, 45}, {20, 60, 10, 70}},
        {{15, 25, 35, 45}, {10, 20, 30, 40}, {20, 60, 10, 70}},
        // Reaching past the frame or beyond its far side: clipped, possibly empty.
        {{-5, -5, -5, -5}, {0, 0, 0, 0}, {0, 100, 0, 100}},
        {{100, 100, 0, 0}, {100, 100, 0, 0}, {100, 100, 100, 100}},
        {{120, 50, -40, 0}, {120, 50, -40, 0}, {50, 100, 100, 100}},
    };
    for (const Case& c : cases) {
        const GlowRegion r = glowPairRegion(c.a, c.b, 100, 100);
        EXPECT_EQ(r.rowBegin, c.expected.rowBegin);
        EXPECT_EQ(r.rowEnd, c.expected.rowEnd);
        EXPECT_EQ(r.columnBegin, c.expected.columnBegin);
        EXPECT_EQ(r.columnEnd, c.expected.columnEnd);
    }
}

TEST(GlowWorkPlanes, ReplacedZeroFilledOnlyWhenThePixelCountChanges) {
    GlowWorkPlanes planes;
    prepareGlowWorkPlanes(planes, 4, 3);
    ASSERT_EQ(planes.pixelCount, 12u);
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(planes.plane[p].get()) % 64, 0u);
        planes.plane[p][11] = {3.0, 4.0};
    }
    const GlowPair* kept = planes.plane[0].get();
    prepareGlowWorkPlanes(planes, 3, 4); // same count: reused as is
    EXPECT_EQ(planes.plane[0].get(), kept);
    EXPECT_EQ(planes.plane[1][11].lane1, 4.0);

    prepareGlowWorkPlanes(planes, 5, 3);
    ASSERT_EQ(planes.pixelCount, 15u);
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < 15; ++i) {
            EXPECT_EQ(planes.plane[p][i].lane0, 0.0);
            EXPECT_EQ(planes.plane[p][i].lane1, 0.0);
        }
    }
    EXPECT_NE(&glowWorkPlanes(PixelDepth::Bits8), &glowWorkPlanes(PixelDepth::Float));
    EXPECT_EQ(&glowWorkPlanes(PixelDepth::Bits16), &glowWorkPlanes(PixelDepth::Bits16));
}

// The blocked passes must give exactly the bits of filtering each column,
// then each row, of a region with filterLine, whatever the worker count.
TEST(GlowPasses, EqualPlainFilterLineBitForBit) {
    const int w = 77, h = 53;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-0.2, 1.0);
    const Filter fa = makeFilter(0.5, 13.0);
    const Filter fb = makeFilter(3.556, 140.0);
    const GlowRegion regions[][2] = {
        {{0, h, 0, w}, {0, h, 0, w}},
        {{5, 41, 9, 70}, {17, 20, 33, 36}},
        {{30, 32, 0, w}, {0, h, 40, 42}}, // too short to filter in one direction
    };
    for (const auto& region : regions) {
        std::array<GlowFilter, 2> filter{GlowFilter{fa.c, fa.m, region[0]},
                                         GlowFilter{fb.c, fb.m, region[1]}};
        GlowWorkPlanes source;
        prepareGlowWorkPlanes(source, w, h);
        for (int p = 0; p < 2; ++p) {
            for (std::size_t i = 0; i < source.pixelCount; ++i) {
                source.plane[p][i] = {dist(rng), dist(rng)};
            }
        }
        GlowWorkPlanes expected;
        prepareGlowWorkPlanes(expected, w, h);
        for (int p = 0; p < 2; ++p) {
            std::memcpy(expected.plane[p].get(), source.plane[p].get(), w * h * sizeof(GlowPair));
            const GlowFilter& f = filter[p];
            const GlowRegion& r = f.region;
            for (int x = r.columnBegin; x < r.columnEnd; ++x) {
                filterLine(at(expected, p, w, x, r.rowBegin), w,
                           r.rowEnd > r.rowBegin ? at(expected, p, w, x, r.rowEnd - 1) + 1
                                                 : at(expected, p, w, x, r.rowBegin),
                           f.coefficients, f.matrix);
            }
            for (int y = r.rowBegin; y < r.rowEnd; ++y) {
                filterLine(at(expected, p, w, r.columnBegin, y), 1,
                           at(expected, p, w, r.columnEnd, y), f.coefficients, f.matrix);
            }
        }
        for (int workers : {1, 3, 8}) {
            WorkerPool pool(workers);
            GlowWorkPlanes fast;
            prepareGlowWorkPlanes(fast, w, h);
            for (int p = 0; p < 2; ++p) {
                std::memcpy(fast.plane[p].get(), source.plane[p].get(), w * h * sizeof(GlowPair));
            }
            glowColumnPass(fast, w, h, filter, pool);
            glowRowPass(fast, w, h, filter, pool);
            EXPECT_TRUE(samePlanes(fast, expected))
                << workers << " workers, region rows " << region[0].rowBegin;
        }
    }
}

// A single bright pixel through load and both passes: in every lane a
// symmetric bell that keeps the source's sum, away from the zeroed border.
TEST(GlowPasses, BrightPixelGivesSymmetricBellKeepingItsSum) {
    const int w = 121, h = 101, cx = 60, cy = 50;
    FloatPlane src(w, h);
    src.at(cx, cy) = 2.0f;
    GlowWorkPlanes planes;
    prepareGlowWorkPlanes(planes, w, h);
    WorkerPool pool(4);
    loadGlowSource(src, planes, w, h, pool);
    const std::array<double, 4> sigma{6.0, 1.2, 4.0, 0.5}; // 8 sigma from every edge
    std::array<GlowFilter, 2> filter;
    for (int p = 0; p < 2; ++p) {
        filter[p].coefficients = fastGaussianCoefficients(sigma[2 * p], sigma[2 * p + 1]);
        filter[p].matrix = boundaryMatrix(filter[p].coefficients);
        filter[p].region = {0, h, 0, w};
    }
    glowColumnPass(planes, w, h, filter, pool);
    glowRowPass(planes, w, h, filter, pool);
    for (int layer = 0; layer < 4; ++layer) {
        auto v = [&](int x, int y) {
            const GlowPair& q = *at(planes, layer / 2, w, x, y);
            return layer % 2 == 0 ? q.lane0 : q.lane1;
        };
        double sum = 0.0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                sum += v(x, y);
            }
        }
        EXPECT_NEAR(sum, 2.0, 1e-3) << "layer " << layer;
        const double peak = v(cx, cy);
        for (auto [dx, dy] : {std::pair{3, 0}, std::pair{0, 5}, std::pair{7, 11}}) {
            EXPECT_NEAR(v(cx + dx, cy + dy), v(cx - dx, cy - dy), 1e-6 * peak) << layer;
            EXPECT_NEAR(v(cx + dx, cy - dy), v(cx - dx, cy + dy), 1e-6 * peak) << layer;
            EXPECT_LT(v(cx + dx, cy + dy), peak);
        }
    }
}

TEST(LoadGlowSource, BorderIsZeroAndInteriorDuplicatedInBothLanes) {
    const int w = 5, h = 4;
    FloatPlane src(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            src.at(x, y) = 1.0f + x + 10.0f * y;
        }
    }
    GlowWorkPlanes planes;
    prepareGlowWorkPlanes(planes, w, h);
    loadGlowSource(src, planes, w, h, WorkerPool::instance());
    for (int p = 0; p < 2; ++p) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
                const double expected = border ? 0.0 : src.at(x, y);
                EXPECT_EQ(at(planes, p, w, x, y)->lane0, expected);
                EXPECT_EQ(at(planes, p, w, x, y)->lane1, expected);
            }
        }
    }
}

// Combination cases on single pixels. Default tone mix (0.5, 1, 1, 1); the
// work planes carry the filtered layer values directly.
TEST(CombineGlowLayers, ToneCurveFloorsScreenAndCore) {
    struct Case {
        const char* what;
        GlowPair p0, p1;
        float gamma, brightness, core;
        float outer, coreGlow;
    };
    const float f = kToneFloor;
    const Case cases[] = {
        // No glow: layer 0 loses its floor, layers 1..3 keep P(0) x Br each.
        {"zero", {0, 0}, {0, 0}, 1.0f, 1.0f, 0.0f, (1 - f) * f + f, f},
        {"zero bright", {0, 0}, {0, 0}, 1.0f, 2.0f, 0.0f, (1 - 2 * f) * 2 * f + 2 * f, 2 * f},
        // Pre-gamma of a negative base is NaN; the maxima make it 0.
        {"negative", {-0.01, -0.01}, {0, -0.01}, 2.5f, 1.0f, 0.25f, f, 0.25f},
        // a = 1 maps to P(1) = 1 + floor in layers 1..3; the core glow clamps at 1.
        {"unit layer 1", {0, 1}, {0, 1}, 1.0f, 1.0f, 0.0f, (1 - f) * (1 + f) + f, 1.0f},
        // The core lies under the innermost layer: k (1 - core) + core.
        {"core",
         {0, 0},
         {0, 0.5},
         1.0f,
         1.0f,
         0.5f,
         (1 - f) * f + f,
         0.5f * (((0.48f * 0.5f + 0.186286f) * 0.5f + 0.333714f) * 0.5f + f) + 0.5f},
        // Layer 0 at 1: rescaled back to 1 after its floor, then half-way
        // towards P(1) = 1 + floor; screened under layers 1 and 2 at their floors.
        {"wide layer",
         {1, 0},
         {0, 0},
         1.0f,
         1.0f,
         0.0f,
         (1 - f) * ((1 + f / 2) * (1 - f) + f) + f,
         f},
    };
    for (const Case& c : cases) {
        GlowWorkPlanes planes;
        prepareGlowWorkPlanes(planes, 1, 1);
        planes.plane[0][0] = c.p0;
        planes.plane[1][0] = c.p1;
        FloatPlane core(1, 1), outer(1, 1), coreGlow(1, 1);
        core.at(0, 0) = c.core;
        RenderSettings s;
        s.glowPreGamma = c.gamma;
        s.brightness = c.brightness;
        combineGlowLayers(planes, core, {1.0f, 1.0f, 1.0f, 1.0f}, s, outer, coreGlow,
                          WorkerPool::instance());
        EXPECT_NEAR(outer.at(0, 0), c.outer, 1e-6f) << c.what;
        EXPECT_NEAR(coreGlow.at(0, 0), c.coreGlow, 1e-6f) << c.what;
    }
}

RenderSettings glowSettings() {
    RenderSettings s;
    s.glowPreGamma = 1.0f;
    s.brightness = 1.0f;
    return s;
}

// Rectangles default to the whole frame (zero insets).
GlowLayers someLayers() {
    GlowLayers layers;
    layers.sigma = {30.0f, 6.0f, 2.0f, 0.2f}; // the last one is floored to 0.5
    layers.intensity = {3.0f, 1.5f, 1.0f, 2.0f};
    return layers;
}

TEST(RenderGlow, SameBitsWithOneWorkerAndMany) {
    const int w = 150, h = 90;
    FloatPlane source(w, h), core(w, h);
    for (int y = 30; y < 60; ++y) {
        for (int x = 70; x < 76; ++x) {
            source.at(x, y) = 0.8f;
            core.at(x, y) = 1.0f;
        }
    }
    GlowLayers layers = someLayers();
    layers.rect[2] = layers.rect[3] = {40, 10, 50, 12}; // plane 1 filtered in a sub-rectangle
    const RenderSettings s = glowSettings();
    std::vector<float> first;
    for (int workers : {1, 6}) {
        WorkerPool pool(workers);
        FloatPlane outer(w, h), coreGlow(w, h);
        renderGlow(PixelDepth::Bits16, source, core, layers, s, outer, coreGlow, pool);
        std::vector<float> both(outer.pixels(), outer.pixels() + outer.pixelCount());
        both.insert(both.end(), coreGlow.pixels(), coreGlow.pixels() + coreGlow.pixelCount());
        if (first.empty()) {
            first = both;
            // The glow spreads well beyond the source, and the core shows through.
            EXPECT_GT(outer.at(50, 45), 0.01f);
            EXPECT_EQ(coreGlow.at(72, 45), 1.0f);
        } else {
            EXPECT_EQ(std::memcmp(first.data(), both.data(), both.size() * sizeof(float)), 0);
        }
    }
}

// renderGlow fuses the four steps; with a source that is zero outside the
// glow rectangles (the driver's rectangles contain the beam) it must give the
// bits of running them one by one, also where a rectangle meets the frame
// border, where loading zeroes the source.
TEST(RenderGlow, EqualsTheStepsOneByOne) {
    const int w = 97, h = 61;
    struct Case {
        GlowRect outerRect, innerRect; // layers 0, 1 and layers 2, 3
        float preGamma;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 57, 0}, 1.0f},        // inner pair touches three frame edges
        {{9, 4, 0, 3}, {30, 20, 30, 20}, 1.7f},     // outer pair touches the right edge
        {{0, 0, 0, 0}, {30, 20, 30, h - 22}, 1.0f}, // inner pair: two rows, too few for columns
        {{0, 0, 0, 0}, {30, 20, w - 32, 20}, 1.0f}, // and two columns, too few for rows
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    for (const Case& c : cases) {
        GlowLayers layers;
        layers.sigma = {12.0f, 3.0f, 5.0f, 0.3f};
        layers.intensity = {2.0f, 1.0f, 1.5f, 3.0f};
        layers.rect = {c.outerRect, c.outerRect, c.innerRect, c.innerRect};
        const GlowRegion inner = glowPairRegion(c.innerRect, c.innerRect, w, h);
        FloatPlane source(w, h), core(w, h);
        for (int y = inner.rowBegin; y < inner.rowEnd; ++y) {
            for (int x = inner.columnBegin; x < inner.columnEnd; ++x) {
                source.at(x, y) = dist(rng);
            }
        }
        // The core may reach past the rectangles (a softened core under a
        // small glow): outside them the layers are the empty source, but the
        // core still varies from pixel to pixel.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                core.at(x, y) = dist(rng) < 0.3f ? 1.0f : 0.0f;
            }
        }
        RenderSettings s = glowSettings();
        s.glowPreGamma = c.preGamma;

        GlowWorkPlanes planes;
        prepareGlowWorkPlanes(planes, w, h);
        WorkerPool one(1);
        loadGlowSource(source, planes, w, h, one);
        std::array<GlowFilter, 2> filter;
        for (int p = 0; p < 2; ++p) {
            filter[p].coefficients = fastGaussianCoefficients(
                std::max(layers.sigma[2 * p], 0.5f), std::max(layers.sigma[2 * p + 1], 0.5f));
            filter[p].matrix = boundaryMatrix(filter[p].coefficients);
            filter[p].region = glowPairRegion(layers.rect[2 * p], layers.rect[2 * p + 1], w, h);
        }
        glowColumnPass(planes, w, h, filter, one);
        glowRowPass(planes, w, h, filter, one);
        FloatPlane outer(w, h), coreGlow(w, h);
        combineGlowLayers(planes, core, layers.intensity, s, outer, coreGlow, one);

        for (int workers : {1, 7}) {
            WorkerPool pool(workers);
            FloatPlane fusedOuter(w, h), fusedCore(w, h);
            renderGlow(PixelDepth::Bits8, source, core, layers, s, fusedOuter, fusedCore, pool);
            EXPECT_EQ(std::memcmp(outer.pixels(), fusedOuter.pixels(), w * h * sizeof(float)), 0)
                << workers << " workers, pre-gamma " << c.preGamma;
            EXPECT_EQ(std::memcmp(coreGlow.pixels(), fusedCore.pixels(), w * h * sizeof(float)), 0)
                << workers << " workers, pre-gamma " << c.preGamma;
        }
    }
}

TEST(RenderGlow, EmptySourceGivesTheFaintFloorAndRejectsMismatchedPlanes) {
    const int w = 40, h = 30;
    FloatPlane source(w, h), core(w, h), outer(w, h), coreGlow(w, h);
    RenderSettings s = glowSettings();
    s.brightness = 1.5f;
    // Empty rectangles (no beam): nothing filtered, the floor everywhere.
    GlowLayers layers = someLayers();
    for (GlowRect& r : layers.rect) {
        r = {w, h, 0, 0};
    }
    renderGlow(PixelDepth::Float, source, core, layers, s, outer, coreGlow);
    const float c = kToneFloor * 1.5f;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            ASSERT_NEAR(outer.at(x, y), (1 - c) * c + c, 1e-9f);
            ASSERT_NEAR(coreGlow.at(x, y), c, 1e-9f);
        }
    }
    FloatPlane small(w - 1, h);
    EXPECT_THROW(renderGlow(PixelDepth::Float, source, small, layers, s, outer, coreGlow),
                 std::invalid_argument);
    FloatPlane none(0, 0);
    EXPECT_NO_THROW(renderGlow(PixelDepth::Float, none, none, layers, s, none, none));
}

} // namespace
} // namespace kelix
