// Whole frames from the render driver, on planes of the test's making, with
// settings read from the reference host at their defaults.
#include "noise/noise_primitives.h"
#include "render/composite.h"
#include "render/core_outline.h"
#include "render/glow.h"
#include "render/render_driver.h"

#include "refhost/world.h"
#include "scene/frame_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace kelix {
namespace {

constexpr int kW = 160;
constexpr int kH = 90;
constexpr CompositeMode kEveryCompositeMode[] = {CompositeMode::kTransparent, CompositeMode::kBlack,
                                                 CompositeMode::kAdd};

struct Frame {
    RenderSettings settings;
    DistortionSettings glow;
    DistortionSettings core;
};

// The default controls on a kW x kH layer, as the host delivers them.
Frame defaultFrame() {
    auto host = testing::startSettingsHost();
    host->project.comp.width = host->project.layer.width = kW;
    host->project.comp.height = host->project.layer.height = kH;
    const testing::FrameSettings& f = testing::readFrame(*host);
    Frame frame{f.render, f.glow, f.core};
    // The points were declared on the host's default layer: put the default
    // beam (50 % across, from 85 % to 15 % down) on this one.
    frame.settings.beamSamples = {{kW * 0.5f, kH * 0.85f, kW * 0.5f, kH * 0.15f}};
    return frame;
}

const std::vector<HueRamp>& ramps() {
    static const std::vector<HueRamp> r(kHueRampData.begin(), kHueRampData.end());
    return r;
}

struct Worlds {
    refhost::World input, output;
    RenderTarget target;
    Worlds(int bitDepth, std::array<float, 4> inputArgb = {1.0f, 0.2f, 0.3f, 0.4f},
           float divisor = 1.0f) {
        input.allocate(kW, kH, bitDepth);
        input.fillNormalised(inputArgb);
        output.allocate(kW, kH, bitDepth);
        output.fillSentinel();
        auto view = [bitDepth](refhost::World& w) {
            ImageView v;
            v.rowBytes = w.pf()->rowbytes;
            v.bytesPerChannel = std::uint8_t(bitDepth / 8);
            v.width = w.width();
            v.height = w.height();
            v.data = w.pf()->data;
            return v;
        };
        target.input = view(input);
        target.output = view(output);
        target.downsampleDivisorX = divisor;
        target.bytesPerChannel = std::uint8_t(bitDepth / 8);
    }
    int unwritten() const {
        int n = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                for (int c = 0; c < 4; ++c) {
                    n += output.isSentinel(x, y, c) ? 1 : 0;
                }
            }
        }
        return n;
    }
};

void render(const Frame& f, Worlds& w, float time = 0.5f,
            WorkerPool& pool = WorkerPool::instance()) {
    renderBeamAtDepth(ramps(), w.target, f.settings, f.glow, f.core, time, pool);
}

TEST(RenderDriver, EveryPixelWrittenAndDepthsAgree) {
    Frame f = defaultFrame();
    f.glow.amount = 20.0f; // both distortions on, as a busy frame has them
    f.core.amount = 5.0f;
    for (CompositeMode mode : kEveryCompositeMode) {
        f.settings.compositeMode = mode;
        Worlds w8(8), w16(16), w32(32);
        render(f, w8);
        render(f, w16);
        render(f, w32);
        EXPECT_GT(w32.output.normalised(kW / 2, kH / 2, 3), 0.9f)
            << popupItem(mode); // the beam is there
        EXPECT_EQ(w16.unwritten(), 0) << popupItem(mode);
        EXPECT_EQ(w32.unwritten(), 0) << popupItem(mode);
        float worst = 0.0f;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                for (int c = 0; c < 4; ++c) {
                    const float ref = std::min(w32.output.normalised(x, y, c), 1.0f);
                    worst = std::max(worst, std::fabs(w8.output.normalised(x, y, c) - ref));
                    worst = std::max(worst, std::fabs(w16.output.normalised(x, y, c) - ref));
                }
            }
        }
        // Truncation to 8 bits, plus the input quantised at each depth in "Add".
        EXPECT_LE(worst, 2.0f / 255.0f) << popupItem(mode);
    }
}

TEST(RenderDriver, SameFrameOnOneWorkerAndOnAll) {
    Frame f = defaultFrame();
    f.glow.amount = 20.0f;
    f.glow.distortionType = DistortionType::kFluid;
    f.core.amount = 5.0f;
    f.settings.flickerIntensity = 100.0f;
    WorkerPool one(1);
    Worlds a(32), b(32);
    render(f, a, 0.7f, one);
    render(f, b, 0.7f);
    EXPECT_EQ(std::memcmp(a.output.pf()->data, b.output.pf()->data,
                          std::size_t(a.output.pf()->rowbytes) * kH),
              0);
}

TEST(RenderDriver, EqualOffsetsDrawNothing) {
    Frame f = defaultFrame();
    f.settings.startOffset = f.settings.endOffset = 0.4f;
    for (CompositeMode mode : kEveryCompositeMode) {
        f.settings.compositeMode = mode;
        Worlds w(16);
        render(f, w);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                for (int c = 0; c < 4; ++c) {
                    const double got = w.output.raw(x, y, c);
                    const double want = mode == CompositeMode::kAdd
                                            ? w.input.raw(x, y, c)
                                            : (c == 0 && mode == CompositeMode::kBlack ? 32768 : 0);
                    ASSERT_EQ(got, want)
                        << popupItem(mode) << " at " << x << "," << y << " channel " << c;
                }
            }
        }
    }
}

// A beam that draws nothing passes the layer through in "Add": a float
// plate's NaN and infinities come out as 0, finite channels bit for bit.
TEST(RenderDriver, PassThroughOfAFloatPlateIsFinite) {
    Frame f = defaultFrame();
    f.settings.startOffset = f.settings.endOffset = 0.4f;
    f.settings.compositeMode = CompositeMode::kAdd;
    Worlds w(32);
    const float damaged[] = {std::nanf(""), INFINITY, -INFINITY};
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            for (int c = 0; c < 4; ++c) {
                const int k = (x + y + c) % 5;
                w.input.setNormalised(x, y, c, k < 3 ? damaged[k] : 1e30f * float(k - 3) - 0.5f);
            }
        }
    }
    render(f, w);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            for (int c = 0; c < 4; ++c) {
                const int k = (x + y + c) % 5;
                const float want = k < 3 ? 0.0f : 1e30f * float(k - 3) - 0.5f;
                ASSERT_EQ(w.output.normalised(x, y, c), want) << x << "," << y << " " << c;
            }
        }
    }
}

TEST(RenderDriver, BeamOutsideTheFrameGivesTheZeroIntensityColourEverywhere) {
    Frame f = defaultFrame();
    f.settings.beamSamples = {{-5000.0f, -4000.0f, -4500.0f, -3900.0f}};
    Worlds w(32);
    render(f, w);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(w.output.raw(x, y, c), w.output.raw(0, 0, c)) << x << "," << y;
            }
        }
    }
}

TEST(RenderDriver, WithoutGlowTheCoreIsWhiteWithItsCoverageInTransparent) {
    Frame f = defaultFrame();
    f.settings.glowIntensity = {0, 0, 0, 0};
    f.settings.compositeMode = CompositeMode::kTransparent;
    f.settings.saturation = 1.0f;
    Worlds w(32);
    render(f, w);
    // The default beam is vertical through the centre column.
    EXPECT_GT(w.output.normalised(kW / 2, kH / 2, 0), 0.9f);
    for (int c = 1; c < 4; ++c) {
        EXPECT_FLOAT_EQ(w.output.normalised(kW / 2, kH / 2, c), 1.0f);
    }
    EXPECT_EQ(w.output.normalised(5, kH / 2, 0), 0.0f); // no glow beside it
}

TEST(RenderDriver, GlowGainBoostsThickCoresWhenDownsampled) {
    RenderSettings s;
    s.glowIntensity = {1, 1, 1, 1};
    s.coreSize = 10.0f;
    // At full resolution the bracket is 1; at half it is 1.2396693 - 2 x 0.23966941.
    EXPECT_FLOAT_EQ(frameValues(s, 1.0f, 0.0f).gain, 1.0f);
    EXPECT_FLOAT_EQ(frameValues(s, 2.0f, 0.0f).gain, 1.2396693f - 2.0f * 0.23966941f);
    EXPECT_FLOAT_EQ(frameValues(s, 2.0f, 0.0f).sigma[0], s.glowSize[0] * 0.5f);
    s.coreSize = 3.0f; // thinner than 4 pixels: the flicker alone
    EXPECT_FLOAT_EQ(frameValues(s, 4.0f, 0.0f).gain, 1.0f);
    // Flicker never drives the glow negative.
    s.flickerIntensity = 1e6f;
    for (float t : {0.1f, 0.37f, 0.9f, 1.3f}) {
        EXPECT_GE(frameValues(s, 1.0f, t).gain, 0.0f);
    }
    s.glowIntensity = {0, 0, 0, 0};
    EXPECT_FALSE(frameValues(s, 1.0f, 0.0f).glowOn);
}

struct BeamBounds {
    float minX, minY, maxX, maxY;
};

// The bounds of the core outlines the driver rasterises for these settings.
BeamBounds beamBounds(const Frame& f, float time = 0.5f) {
    const CoreCapRadii caps = coreCapRadii(f.settings, 1.0f);
    BeamBounds b{1e30f, 1e30f, -1e30f, -1e30f};
    for (const CorePolygon& p :
         buildCorePolygons(f.settings, 1.0f, time, caps.start, caps.end, kH)) {
        for (const Vec2& v : p.points) {
            b = {std::min(b.minX, v.x), std::min(b.minY, v.y), std::max(b.maxX, v.x),
                 std::max(b.maxY, v.y)};
        }
    }
    return b;
}

float brightest(const refhost::World& w, int x, int y) {
    return std::max({w.normalised(x, y, 1), w.normalised(x, y, 2), w.normalised(x, y, 3)});
}

// The glow is filtered only out to 3.7 sigma + 2 pixels from the beam's
// bounds: the first column and row inside that reach carry glow, the ones
// before them are the colour of no glow at all.
TEST(RenderDriver, GlowReachesThreePointSevenSigmasPlusTwoPixelsFromTheBeam) {
    Frame f = defaultFrame();
    f.settings.beamSamples = {{70.0f, 50.0f, 95.0f, 50.0f}};
    f.settings.glowSize = {10.0f, 10.0f, 1.0f, 1.0f};      // pair (0, 1) reaches 3.7 x 10 + 2 = 39
    f.settings.glowIntensity = {200.0f, 0.0f, 0.0f, 0.0f}; // bright enough to show at the reach
    Worlds w(32);
    render(f, w);
    const BeamBounds b = beamBounds(f);
    const int left = int(b.minX - 39.0f);
    const int right = kW - int(float(kW) - (b.maxX + 39.0f)); // first column past the reach
    const int top = int(b.minY - 39.0f);
    ASSERT_GT(left, 0);
    ASSERT_LT(right, kW);
    ASSERT_GT(top, 0);
    const int y = 50, x = 82;
    const float none = brightest(w.output, 0, y);
    EXPECT_EQ(brightest(w.output, left - 1, y), none);
    EXPECT_GT(brightest(w.output, left, y), none);
    EXPECT_GT(brightest(w.output, right - 1, y), none);
    EXPECT_EQ(brightest(w.output, right, y), none);
    EXPECT_EQ(brightest(w.output, x, top - 1), none);
    EXPECT_GT(brightest(w.output, x, top), none);
}

// "Core Softness" 25 blurs the core twice with a box 26 pixels wide, so the
// coverage reaches 26 columns beyond the first covered one; the blur works
// within 50 pixels of the beam, far enough for all of it.
TEST(RenderDriver, SoftnessSpreadsTheCoreWithinItsMargin) {
    Frame f = defaultFrame();
    f.settings.beamSamples = {
        {100.0f, -20.0f, 100.0f, float(kH) + 20.0f}}; // vertical, through the frame
    f.settings.glowIntensity = {0, 0, 0, 0};
    f.settings.coreSoftness = 25.0f;
    f.settings.compositeMode = CompositeMode::kTransparent;
    Worlds w(32);
    render(f, w);
    const int first = int(beamBounds(f).minX); // the first covered column
    const int y = kH / 2;
    for (int d : {1, 10, 20, 24, 25}) {
        EXPECT_GT(w.output.normalised(first - d, y, 0), 0.0f) << d << " columns out";
    }
    for (int d : {27, 28, 40, 55}) {
        EXPECT_EQ(w.output.normalised(first - d, y, 0), 0.0f) << d << " columns out";
    }
    // The blur keeps the coverage's sum: falling off left as it rises right.
    EXPECT_LT(w.output.normalised(first - 10, y, 0), w.output.normalised(first - 5, y, 0));
}

// Flicker scales the glow by 1 + noise x "Flicker Intensity" (doubled by the
// reader) x 0.00125; the noise runs at half the flicker speed from a point the
// seed picks.
TEST(RenderDriver, FlickerAmplitudeIsAnEighthOfAPercentOfTheIntensity) {
    RenderSettings s;
    s.glowIntensity = {1, 1, 1, 1};
    s.coreSize = 3.0f; // thin: the gain is the flicker alone
    s.flickerSpeed = 15.0f;
    s.randomSeed = 5000;
    std::uint32_t state = seedRandom(5000);
    const float start = nextUniform(state) * 1000.0f;
    for (float intensity : {40.0f, 200.0f, 1000.0f}) {
        s.flickerIntensity = intensity;
        for (float t : {0.0f, 0.3f, 1.7f}) {
            const float noise = flickerNoise(t * 15.0f * 0.5f + start);
            EXPECT_FLOAT_EQ(frameValues(s, 1.0f, t).gain, 1.0f + noise * intensity * 0.00125f)
                << intensity << " at " << t;
        }
    }
    // Paths that flicker one by one leave the whole beam steady.
    s.maskRandomization = true;
    s.beamPaths = {BeamPath{{10, 10, 2, 1}, {50, 10, 2, 1}}};
    EXPECT_EQ(frameValues(s, 1.0f, 0.3f).gain, 1.0f);
}

// What each "Alpha Mode" masks, on a layer whose left half is clear: the
// core there, the glow there, and the glow that the right half's core sheds
// across the border.
TEST(RenderDriver, AlphaModesMaskTheCoreTheGlowOrTheGlowSource) {
    struct Case {
        AlphaMode mode;
        bool coreLeft, glowLeft, glowAcrossTheBorder;
    };
    const Case cases[] = {
        {AlphaMode::kEnableMasks, false, false, false}, // glow and core masked, source not
        {AlphaMode::kMaskCore, false, false, true},     // the core and the glow's source
        {AlphaMode::kMaskGlow, true, false, false},     // the glow only
        {AlphaMode::kDisable, true, true, true},
    };
    Frame f = defaultFrame();
    f.settings.beamSamples = {{-20.0f, 45.0f, float(kW) + 20.0f, 45.0f}}; // across the frame
    // The outer layers reach well past y = 58, the inner pair (laid with the
    // core, and masked with it) stops short of it.
    f.settings.glowSize = {6.0f, 5.0f, 2.0f, 1.0f};
    // A faint core distortion: the distorted core, with the plain coverage laid on top.
    f.core.amount = 0.01f;
    f.settings.blendOnTop = true;
    const int border = kW / 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(popupItem(c.mode));
        f.settings.maskGlow = c.mode == AlphaMode::kEnableMasks || c.mode == AlphaMode::kMaskGlow;
        f.settings.notMaskCore = c.mode != AlphaMode::kMaskCore;
        f.settings.masksEnabled = c.mode == AlphaMode::kEnableMasks;
        Worlds w(32);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < border; ++x) {
                w.input.setNormalised(x, y, 0, 0.0f);
            }
        }
        render(f, w);
        const float none = brightest(w.output, 5, 5); // beyond the glow's reach
        auto shows = [&](int x, int y) {
            return brightest(w.output, x, y) > none + 1e-3f;
        };
        EXPECT_EQ(shows(30, 45), c.coreLeft);
        EXPECT_EQ(shows(30, 58), c.glowLeft);
        EXPECT_EQ(shows(border - 3, 58), c.glowAcrossTheBorder);
        EXPECT_TRUE(shows(border + 30, 45)); // the right half is untouched
        EXPECT_TRUE(shows(border + 30, 58));
    }
}

// Through the module: one timing line per frame, early returns included.
TEST(RenderDriver, OneDebuggerLinePerFrame) {
    auto host = testing::startEffect();
    host->project.comp.width = host->project.layer.width = kW;
    host->project.comp.height = host->project.layer.height = kH;
    for (double endOffset : {100.0, 0.0}) { // a normal frame, then one that draws nothing
        host->setFloat(ParamId::kEndOffset, endOffset);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(host->smartPreRender(), PF_Err_NONE);
        ASSERT_EQ(host->smartRender(8), PF_Err_NONE);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind(" Video processing time: ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

} // namespace
} // namespace kelix

namespace kelix {
namespace {

// The driver leaves the glow planes unfilled: the glow must write every pixel.
TEST(RenderDriver, GlowWritesEveryPixelOfItsPlanes) {
    const int w = 97, h = 61;
    FloatPlane source(w, h), core(w, h);
    source.at(40, 30) = core.at(40, 30) = 1.0f;
    FloatPlane outer(w, h, FloatPlane::Uninitialized{}),
        coreGlow(w, h, FloatPlane::Uninitialized{});
    std::fill(outer.pixels(), outer.pixels() + outer.pixelCount(), std::nanf(""));
    std::fill(coreGlow.pixels(), coreGlow.pixels() + coreGlow.pixelCount(), std::nanf(""));
    RenderSettings s;
    s.glowPreGamma = 1.0f;
    s.brightness = 1.0f;
    GlowLayers layers;
    layers.sigma = {12.0f, 6.0f, 3.0f, 1.0f};
    layers.intensity = {1.0f, 1.0f, 1.0f, 1.0f};
    layers.rect = {GlowRect{10, 5, 20, 9}, GlowRect{20, 12, 30, 14}, GlowRect{30, 20, 40, 25},
                   GlowRect{35, 25, 50, 30}};
    renderGlow(PixelDepth::Float, source, core, layers, s, outer, coreGlow);
    for (std::size_t i = 0; i < outer.pixelCount(); ++i) {
        ASSERT_FALSE(std::isnan(outer.pixels()[i])) << i;
        ASSERT_FALSE(std::isnan(coreGlow.pixels()[i])) << i;
    }
}

// Without distortion the driver composites each group of rows as soon as the
// glow has finished it. That must give the bits of compositing the finished
// planes afterwards, at every depth, in every mode, with the glow masked or
// not, with and without saturation and gamma.
template <PixelDepth D>
void expectCompositeOnGlowRowsEqualsAfterwards() {
    using Channel = typename PixelFormat<D>::Channel;
    const int w = 53, h = 37; // rows not a multiple of a group, columns not of four
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    FloatPlane source(w, h), core(w, h);
    for (int y = 8; y < 30; ++y) {
        for (int x = 12; x < 40; ++x) {
            source.at(x, y) = dist(rng);
            core.at(x, y) = dist(rng) < 0.2f ? dist(rng) : 0.0f;
        }
    }
    GlowLayers layers;
    layers.sigma = {9.0f, 4.0f, 2.0f, 0.7f};
    layers.intensity = {1.5f, 1.0f, 1.2f, 2.0f};
    layers.rect = {GlowRect{0, 0, 0, 0}, GlowRect{2, 1, 3, 0}, GlowRect{8, 4, 9, 5},
                   GlowRect{10, 6, 11, 6}};
    const std::size_t rowBytes = std::size_t(w) * 4 * sizeof(Channel);
    std::vector<Channel> plate(std::size_t(w) * h * 4);
    for (Channel& c : plate) {
        c = PixelFormat<D>::fromFloat(dist(rng));
    }
    auto view = [&](void* data) {
        ImageView v;
        v.rowBytes = static_cast<std::int32_t>(rowBytes);
        v.bytesPerChannel = sizeof(Channel);
        v.width = w;
        v.height = h;
        v.data = data;
        return v;
    };
    const ImageView input = view(plate.data());
    for (CompositeMode mode : kEveryCompositeMode) {
        for (bool maskGlow : {false, true}) {
            for (float gamma : {1.0f, 0.8f}) {
                RenderSettings s;
                s.glowPreGamma = 1.0f;
                s.brightness = 1.1f;
                s.saturation = gamma == 1.0f ? 1.0f : 1.3f;
                s.gamma = gamma;
                s.compositeMode = mode;
                s.maskGlow = maskGlow;
                s.invertMasks = maskGlow && gamma != 1.0f;
                const GlowColorRamp ramp =
                    buildGlowColorRamp(ramps(), {0.2f, 0.5f, 1.0f, 1.0f}, 0.3f, mode);
                std::vector<Channel> onRows(plate.size()), afterwards(plate.size());
                const ImageView outRows = view(onRows.data());
                FloatPlane outer(w, h), coreGlow(w, h);
                const GlowRowsDone rowsDone = [&](int y0, int y1) {
                    compositeWithGlowRows<D>(ramp, outer, coreGlow, core, input, outRows, s, y0,
                                             y1);
                };
                WorkerPool pool(7);
                renderGlow(D, source, core, layers, s, outer, coreGlow, pool, &rowsDone);
                compositeWithGlow<D>(ramp, outer, coreGlow, coreGlow, core, input,
                                     view(afterwards.data()), s, DistortionSettings{}, pool);
                EXPECT_EQ(std::memcmp(onRows.data(), afterwards.data(), rowBytes * h), 0)
                    << popupItem(mode) << " mask glow " << maskGlow << " gamma " << gamma;
            }
        }
    }
}

TEST(RenderDriver, CompositeOnTheGlowRowsEqualsCompositingAfterwards) {
    expectCompositeOnGlowRowsEqualsAfterwards<PixelDepth::Bits8>();
    expectCompositeOnGlowRowsEqualsAfterwards<PixelDepth::Bits16>();
    expectCompositeOnGlowRowsEqualsAfterwards<PixelDepth::Float>();
}

std::vector<std::uint8_t> pixelBytes(const refhost::World& world) {
    std::vector<std::uint8_t> bytes;
    const std::size_t n = std::size_t(world.width()) * 4 * (world.bitDepth() / 8);
    for (int y = 0; y < world.height(); ++y) {
        bytes.insert(bytes.end(), world.row(y), world.row(y) + n);
    }
    return bytes;
}

// The coverage planes are kept from frame to frame and only what the last
// frame wrote is cleared: a frame must not depend on the one before it,
// whether that one drew its beam elsewhere or distorted its core far beyond
// the beam.
TEST(RenderDriver, AFrameDoesNotDependOnTheFrameBefore) {
    Frame next = defaultFrame();
    next.settings.beamSamples = {{kW * 0.8f, kH * 0.9f, kW * 0.75f, kH * 0.4f}};
    next.settings.glowSize = {3.0f, 2.0f, 1.0f, 0.5f}; // the core's margin reaches past the glow
    next.settings.coreSoftness = 6.0f;
    auto fresh = [&] {
        // Another size first: the planes are then made anew and cleared whole.
        Frame tiny = defaultFrame();
        refhost::World in, out;
        in.allocate(8, 8, 32);
        out.allocate(8, 8, 32);
        RenderTarget t;
        t.input = {in.pf()->rowbytes, 4, 0, 0, 8, 8, in.pf()->data};
        t.output = {out.pf()->rowbytes, 4, 0, 0, 8, 8, out.pf()->data};
        t.bytesPerChannel = 4;
        renderBeamAtDepth(ramps(), t, tiny.settings, tiny.glow, tiny.core, 0.5f,
                          WorkerPool::instance());
        Worlds w(32);
        render(next, w);
        return pixelBytes(w.output);
    };
    const auto expected = fresh();
    struct Case {
        const char* name;
        bool glow;
        float coreDistortion;
    };
    const Case cases[] = {
        {"the beam elsewhere", true, 0.0f},
        {"a distorted core without glow", false, 400.0f},
    };
    for (const Case& c : cases) {
        fresh();
        Frame before = defaultFrame();
        before.settings.beamSamples = {{kW * 0.2f, kH * 0.95f, kW * 0.1f, kH * 0.05f}};
        before.settings.coreSize = 12.0f;
        if (!c.glow) {
            before.settings.glowIntensity = {0.0f, 0.0f, 0.0f, 0.0f};
        }
        before.core.amount = c.coreDistortion;
        Worlds w(32);
        render(before, w);
        Worlds after(32);
        render(next, after);
        EXPECT_TRUE(pixelBytes(after.output) == expected) << c.name;
    }
}

} // namespace
} // namespace kelix
