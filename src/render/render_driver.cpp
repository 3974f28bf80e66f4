#include "render/render_driver.h"

#include "crash/crash_guard.h"
#include "noise/distortion_field.h"
#include "noise/noise_primitives.h"
#include "platform/portable_math.h"
#include "render/box_blur.h"
#include "render/composite.h"
#include "render/core_outline.h"
#include "render/core_rasterizer.h"
#include "render/glow.h"
#include "render/types/numeric.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace kelix {
namespace {

constexpr float kLargestFloat = 3.4028235e38f;
// Glow rectangles reach 3.7 sigma (where the Gaussian is below 1e-3 of its
// peak) plus 2 pixels beyond the beam bounds.
constexpr float kGlowReachSigmas = 3.7f;
constexpr float kGlowReachPixels = 2.0f;
// The hollowing and softness blurs work within 50 pixels of the beam bounds.
constexpr int kBlurMargin = 50;
// The glow source loses the inside of a thick core: where its 4-pixel blur
// exceeds 0.9 it is cut away, so the glow is fed by the core's rim.
constexpr float kHollowBoxSize = 4.0f;
constexpr float kHollowThreshold = 0.9f;
constexpr float kHollowSlope = 10.0f;
// "Flicker Intensity" (already doubled) to a fraction of the glow gain.
constexpr float kFlickerAmplitude = 0.00125f;
// Thick cores at reduced resolution get a gain that makes up for the glow
// lost to the smaller frame: 1.2396693 - (L + 1) x 0.23966941 for L = log2 of
// the divisor (at most 4); 1 at full resolution.
constexpr float kGainBase = 1.2396693f;
constexpr float kGainPerOctave = 0.23966941f;

// Beam bounds are truncated within +-2^30, beyond any frame: they may be far
// outside int range (+-kLargestFloat without polygons) or NaN.
constexpr float kBoundsLimit = 1073741824.0f;

struct Bounds {
    float minX = kLargestFloat, minY = kLargestFloat;
    float maxX = -kLargestFloat, maxY = -kLargestFloat;
};

Bounds polygonBounds(const std::vector<CorePolygon>& polygons) {
    Bounds b;
    for (const CorePolygon& poly : polygons) {
        for (const Vec2& p : poly.points) {
            b.minX = std::min(b.minX, p.x);
            b.minY = std::min(b.minY, p.y);
            b.maxX = std::max(b.maxX, p.x);
            b.maxY = std::max(b.maxY, p.y);
        }
    }
    return b;
}

struct IntRect {
    int left, top, right, bottom;
};

// The beam bounds grown by the blur margin, clipped to the frame.
IntRect blurRect(const Bounds& b, int width, int height) {
    return {std::clamp(truncateClamped(b.minX, kBoundsLimit) - kBlurMargin, 0, width),
            std::clamp(truncateClamped(b.minY, kBoundsLimit) - kBlurMargin, 0, height),
            std::clamp(truncateClamped(b.maxX, kBoundsLimit) + kBlurMargin, 0, width),
            std::clamp(truncateClamped(b.maxY, kBoundsLimit) + kBlurMargin, 0, height)};
}

// The frame's five planes are kept from one frame to the next, like the glow
// work planes: made freshly every frame, a 4K frame's planes cost some 40,000
// page faults. They hold the last frame's content, so the planes read before
// being fully written are cleared together in one loop on the pool. The
// hollowing scratch plane borrows the outer glow plane, which is not in use
// yet at that step. The planes are shared by every instance in the process;
// a frame holds framePlanesMutex() for as long as it uses them (lock order:
// the instance's render mutex, this one, the glow work planes', the pool's).
struct FramePlanes {
    FloatPlane coreOpacity, coreCoverage, outerGlow, coreGlow, distortedCore;
    // Where the last frame may have left the two coverage planes other than
    // +0 (they are read before being fully written): a frame clears only
    // this rectangle.
    IntRect coreWritten{0, 0, 0, 0};
};

FramePlanes& framePlanes() {
    static FramePlanes planes; // thread-safe first initialisation
    return planes;
}

std::mutex& framePlanesMutex() {
    static std::mutex mutex;
    return mutex;
}

FloatPlane& keptPlane(FloatPlane& plane, int width, int height) {
    plane.ensureSize(width, height);
    return plane;
}

// Sets the rectangle of every plane to +0.
void clearPlanes(std::initializer_list<FloatPlane*> planes, const IntRect& rect, WorkerPool& pool) {
    if (rect.right <= rect.left || rect.bottom <= rect.top) {
        return;
    }
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            for (FloatPlane* p : planes) {
                for (int y = rect.top + band.begin; y < rect.top + band.end; ++y) {
                    std::memset(p->rowPtr(y) + rect.left, 0,
                                sizeof(float) * static_cast<std::size_t>(rect.right - rect.left));
                }
            }
            return true;
        },
        rect.bottom - rect.top);
}

IntRect unite(const IntRect& a, const IntRect& b) {
    if (a.right <= a.left || a.bottom <= a.top) {
        return b;
    }
    if (b.right <= b.left || b.bottom <= b.top) {
        return a;
    }
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Rows [y0, y1) of the planes times the alpha-mode factor.
template <PixelDepth D>
void multiplyRowsByMask(std::initializer_list<FloatPlane*> planes, const RenderTarget& target,
                        const RenderSettings& settings, int y0, int y1) {
    const int width = target.output.width;
    const int height = target.output.height;
    for (int y = y0; y < y1 && y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float m = maskValue<D>(target.input, settings, x, y);
            for (FloatPlane* p : planes) {
                p->rowPtr(y)[x] *= m;
            }
        }
    }
}

template <PixelDepth D>
void multiplyByMask(std::initializer_list<FloatPlane*> planes, const RenderTarget& target,
                    const RenderSettings& settings, WorkerPool& pool) {
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            multiplyRowsByMask<D>(planes, target, settings, band.begin, band.end);
            return true;
        },
        target.output.height);
}

} // namespace

FrameValues frameValues(const RenderSettings& settings, float divisor, float time) {
    FrameValues v;
    const float s = 1.0f / divisor;
    v.softnessSize = settings.coreSoftness * s;
    for (int i = 0; i < 4; ++i) {
        v.sigma[i] = settings.glowSize[i] * s;
    }
    // Mask and text paths flicker one by one when randomised (in the outline
    // builder); otherwise the whole beam flickers here.
    const float amplitude = (settings.maskRandomization && !settings.beamPaths.empty())
                                ? 0.0f
                                : settings.flickerIntensity * kFlickerAmplitude;
    std::uint32_t state = seedRandom(static_cast<std::uint32_t>(settings.randomSeed));
    const float draw = nextUniform(state);
    v.flicker =
        1.0f + flickerNoise(time * settings.flickerSpeed * 0.5f + draw * 1000.0f) * amplitude;
    if (!(v.flicker > 0.0f)) {
        v.flicker = 0.0f;
    }
    const float octaves = std::min(portable::log2f(divisor), 4.0f);
    const float thick = clampNanLow(settings.coreSize - 4.0f, 0.0f, 1.0f);
    v.gain = ((kGainBase - (octaves + 1.0f) * kGainPerOctave) * thick + (1.0f - thick)) * v.flicker;
    for (int i = 0; i < 4; ++i) {
        v.intensity[i] = v.gain * settings.glowIntensity[i];
        v.glowOn = v.glowOn || v.intensity[i] > 0.0f;
    }
    return v;
}

template <PixelDepth D>
void clearOutput(const RenderTarget& target, CompositeMode compositeMode, WorkerPool& pool) {
    using Format = PixelFormat<D>;
    using Channel = typename Format::Channel;
    const Channel alpha =
        compositeMode == CompositeMode::kTransparent ? Channel(0) : Format::opaque;
    const ImageView& out = target.output;
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            for (int y = band.begin; y < band.end && y < out.height; ++y) {
                Channel* row = out.row<Channel>(y);
                for (int x = 0; x < out.width; ++x) {
                    row[4 * x + 0] = alpha;
                    row[4 * x + 1] = Channel(0);
                    row[4 * x + 2] = Channel(0);
                    row[4 * x + 3] = Channel(0);
                }
            }
            return true;
        },
        out.height);
}

void copyInputToOutput(const RenderTarget& target, WorkerPool& pool) {
    const ImageView& in = target.input;
    const ImageView& out = target.output;
    const std::size_t pixelBytes = std::size_t(4) * out.bytesPerChannel;
    const std::size_t outBytes = pixelBytes * static_cast<std::size_t>(std::max(out.width, 0));
    const std::size_t inBytes = pixelBytes * static_cast<std::size_t>(std::max(in.width, 0));
    const std::size_t bytes = std::min(outBytes, inBytes);
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            for (int y = band.begin; y < band.end && y < out.height; ++y) {
                auto* dst = out.row<std::uint8_t>(y);
                if (y < in.height && in.data != nullptr) {
                    std::memcpy(dst, in.row<std::uint8_t>(y), bytes);
                    std::memset(dst + bytes, 0, outBytes - bytes);
                    if (out.bytesPerChannel == 4) {
                        // A float plate's NaN and infinities pass as 0, as
                        // the composite reads them.
                        float* channels = reinterpret_cast<float*>(dst);
                        for (std::size_t i = 0; i < bytes / sizeof(float); ++i) {
                            channels[i] = finiteInput(channels[i]);
                        }
                    }
                } else {
                    std::memset(dst, 0, outBytes);
                }
            }
            return true;
        },
        out.height);
}

template <PixelDepth D>
void renderBeam(const std::vector<HueRamp>& hueRamps, const RenderTarget& target,
                const RenderSettings& settings, const DistortionSettings& glowDistortion,
                const DistortionSettings& coreDistortion, float time, WorkerPool& pool) {
    const int width = target.output.width;
    const int height = target.output.height;
    const float divisor = target.downsampleDivisorX;

    // 1. Nothing to draw: a cleared frame, or the layer unchanged in "Add".
    if (std::fabs(settings.endOffset - settings.startOffset) < 0.001f ||
        settings.coreSize < 0.001f) {
        if (settings.compositeMode == CompositeMode::kAdd) {
            copyInputToOutput(target, pool);
        } else {
            clearOutput<D>(target, settings.compositeMode, pool);
        }
        return;
    }

    // 2. Frame values.
    const float s = 1.0f / divisor;
    const FrameValues fv = frameValues(settings, divisor, time);
    const float softnessSize = fv.softnessSize;
    const bool glowOn = fv.glowOn;
    GlowLayers layers;
    layers.sigma = fv.sigma;
    layers.intensity = fv.intensity;

    // 3. Core outlines.
    const CoreCapRadii caps = coreCapRadii(settings, divisor);
    const std::vector<CorePolygon> polygons =
        buildCorePolygons(settings, divisor, time, caps.start, caps.end, height, pool);

    // 4. Beam bounds and the glow rectangles, as insets from the frame edges.
    const Bounds bounds = polygonBounds(polygons);
    const float fw = static_cast<float>(width);
    const float fh = static_cast<float>(height);
    for (int i = 0; i < 4; ++i) {
        const float e = glowOn ? kGlowReachSigmas * layers.sigma[i] + kGlowReachPixels : 0.0f;
        const float left = clampNanLow(bounds.minX - e, 0.0f, fw);
        const float top = clampNanLow(bounds.minY - e, 0.0f, fh);
        const float right = clampNanLow(bounds.maxX + e, 0.0f, fw);
        const float bottom = clampNanLow(bounds.maxY + e, 0.0f, fh);
        layers.rect[i] = {static_cast<int>(left), static_cast<int>(top),
                          static_cast<int>(fw - right), static_cast<int>(fh - bottom)};
    }

    // 5. Coverage planes.
    // Released also when a fault abandons the frame.
    RegionLock<std::mutex> planesLock(framePlanesMutex());
    FramePlanes& kept = framePlanes();
    // The rasterizer adds into these.
    const IntRect whole{0, 0, width, height};
    IntRect leftOver = kept.coreWritten;
    if (kept.coreOpacity.pixels() == nullptr || kept.coreOpacity.width != width ||
        kept.coreOpacity.height != height || kept.coreCoverage.pixels() == nullptr ||
        kept.coreCoverage.width != width || kept.coreCoverage.height != height) {
        leftOver = whole; // new planes hold anything
    }
    FloatPlane& coreOpacityPlane = keptPlane(kept.coreOpacity, width, height);
    FloatPlane& coreCoveragePlane = keptPlane(kept.coreCoverage, width, height);
    // This frame writes the two planes inside the blur rectangle only (the
    // outlines lie within the beam bounds, the hollowing and the softness
    // inside the rectangle), unless a step multiplies or distorts a whole
    // plane: "Mask Core" masking the glow source, the masking of the core
    // planes, a distorted core without glow.
    const IntRect r = blurRect(bounds, width, height);
    const bool maskCorePlanes = !settings.notMaskCore || settings.masksEnabled;
    const bool wholePlanes =
        !settings.notMaskCore || maskCorePlanes || (!glowOn && coreDistortion.amount > 0.0f);
    const IntRect written = wholePlanes ? whole : r;
    // Recorded before anything is cleared or written, so that a frame that a
    // fault abandons half-way leaves a rectangle that holds all it wrote.
    kept.coreWritten = unite(leftOver, written);
    clearPlanes({&coreOpacityPlane, &coreCoveragePlane}, leftOver, pool);
    kept.coreWritten = written;
    for (const CorePolygon& poly : polygons) {
        PolygonRasterParams params;
        params.subSamples = 16;
        params.sampleWeight = 1.0f / 256.0f;
        params.rowWeight = 1.0f / 16.0f;
        params.points = &poly.points;
        params.opacity = poly.opacity;
        rasterizeCorePolygon(params, coreOpacityPlane, coreCoveragePlane, poly.nonZeroFill, pool);
    }

    // 6. "Mask Core" masks the glow source too.
    if (!settings.notMaskCore) {
        multiplyByMask<D>({&coreOpacityPlane}, target, settings, pool);
    }

    // 7. Hollowing of the glow source.
    if (r.bottom > r.top) {
        // Only the rectangle is written (by the blur) and read.
        FloatPlane& hollowScratchPlane = keptPlane(kept.outerGlow, width, height);
        boxBlurTwice(hollowScratchPlane, coreOpacityPlane, kHollowBoxSize * s, kHollowBoxSize * s,
                     r.left, r.top, r.right, r.bottom, pool);
        parallelFor(
            pool,
            [&](ThreadWorkData& band) {
                for (int y = r.top + band.begin; y < r.top + band.end; ++y) {
                    float* src = coreOpacityPlane.rowPtr(y);
                    const float* blurred = hollowScratchPlane.rowPtr(y);
                    for (int x = r.left; x < r.right; ++x) {
                        const float cut =
                            clampNanLow((blurred[x] - kHollowThreshold) * kHollowSlope, 0.0f, 1.0f);
                        src[x] = clampNanLow(src[x] - cut, 0.0f, 1.0f);
                    }
                }
                return true;
            },
            r.bottom - r.top);
    }

    // 8. "Core Softness".
    if (softnessSize > 0.0f) {
        boxBlurTwice(coreCoveragePlane, coreCoveragePlane, softnessSize, softnessSize, r.left,
                     r.top, r.right, r.bottom, pool);
    }

    // 9. Colour ramp.
    const GlowColorRamp ramp = buildGlowColorRamp(hueRamps, settings.glowColor, settings.alphaBoost,
                                                  settings.compositeMode);

    if (glowOn) {
        // 10. Glow, distortion, masking, compositing.
        // The glow writes every pixel of its two planes, the core distortion
        // every pixel of the distorted core. Without core distortion nothing
        // reads that plane (the compositing takes the undistorted one), so it
        // is neither made, cleared nor masked.
        const bool coreDistorted = coreDistortion.amount > 0.0f;
        FloatPlane& outerGlowPlane = keptPlane(kept.outerGlow, width, height);
        FloatPlane& coreGlowPlane = keptPlane(kept.coreGlow, width, height);
        FloatPlane& distortedCorePlane =
            coreDistorted ? keptPlane(kept.distortedCore, width, height) : coreGlowPlane;
        if (!(glowDistortion.amount > 0.0f) && !coreDistorted) {
            // Nothing between the glow and the compositing reaches beyond a
            // pixel's own row (the masking is per pixel), so both run on each
            // group of rows as soon as the glow has finished it, while its
            // rows of the glow planes are still in cache: one pass over the
            // frame instead of three.
            const GlowRowsDone compositeRows = [&](int y0, int y1) {
                if (maskCorePlanes) {
                    multiplyRowsByMask<D>({&coreGlowPlane, &coreCoveragePlane}, target, settings,
                                          y0, y1);
                }
                compositeWithGlowRows<D>(ramp, outerGlowPlane, coreGlowPlane, coreCoveragePlane,
                                         target.input, target.output, settings, y0, y1);
            };
            renderGlow(D, coreOpacityPlane, coreCoveragePlane, layers, settings, outerGlowPlane,
                       coreGlowPlane, pool, &compositeRows);
            return;
        }
        renderGlow(D, coreOpacityPlane, coreCoveragePlane, layers, settings, outerGlowPlane,
                   coreGlowPlane, pool);
        if (glowDistortion.amount > 0.0f) {
            distortPlane(outerGlowPlane, outerGlowPlane, divisor, glowDistortion, time, pool);
        }
        if (coreDistorted) {
            distortPlane(coreGlowPlane, distortedCorePlane, divisor, coreDistortion, time, pool);
        }
        if (maskCorePlanes) {
            if (coreDistorted) {
                multiplyByMask<D>({&coreGlowPlane, &coreCoveragePlane, &distortedCorePlane}, target,
                                  settings, pool);
            } else {
                multiplyByMask<D>({&coreGlowPlane, &coreCoveragePlane}, target, settings, pool);
            }
        }
        compositeWithGlow<D>(ramp, outerGlowPlane, coreGlowPlane, distortedCorePlane,
                             coreCoveragePlane, target.input, target.output, settings,
                             coreDistortion, pool);
    } else {
        // 11. The core alone.
        if (coreDistortion.amount > 0.0f) {
            distortPlane(coreCoveragePlane, coreCoveragePlane, divisor, coreDistortion, time, pool);
        }
        if (maskCorePlanes) {
            multiplyByMask<D>({&coreCoveragePlane}, target, settings, pool);
        }
        compositeCoreOnly<D>(ramp, coreCoveragePlane, target.input, target.output, settings, pool);
    }
}

void renderBeamAtDepth(const std::vector<HueRamp>& hueRamps, const RenderTarget& target,
                       const RenderSettings& settings, const DistortionSettings& glowDistortion,
                       const DistortionSettings& coreDistortion, float time, WorkerPool& pool) {
    switch (target.bytesPerChannel) {
    case 1:
        renderBeam<PixelDepth::Bits8>(hueRamps, target, settings, glowDistortion, coreDistortion,
                                      time, pool);
        break;
    case 2:
        renderBeam<PixelDepth::Bits16>(hueRamps, target, settings, glowDistortion, coreDistortion,
                                       time, pool);
        break;
    case 4:
        renderBeam<PixelDepth::Float>(hueRamps, target, settings, glowDistortion, coreDistortion,
                                      time, pool);
        break;
    default:
        break; // an unknown depth leaves the output untouched
    }
}

template void renderBeam<PixelDepth::Bits8>(const std::vector<HueRamp>&, const RenderTarget&,
                                            const RenderSettings&, const DistortionSettings&,
                                            const DistortionSettings&, float, WorkerPool&);
template void renderBeam<PixelDepth::Bits16>(const std::vector<HueRamp>&, const RenderTarget&,
                                             const RenderSettings&, const DistortionSettings&,
                                             const DistortionSettings&, float, WorkerPool&);
template void renderBeam<PixelDepth::Float>(const std::vector<HueRamp>&, const RenderTarget&,
                                            const RenderSettings&, const DistortionSettings&,
                                            const DistortionSettings&, float, WorkerPool&);
template void clearOutput<PixelDepth::Bits8>(const RenderTarget&, CompositeMode, WorkerPool&);
template void clearOutput<PixelDepth::Bits16>(const RenderTarget&, CompositeMode, WorkerPool&);
template void clearOutput<PixelDepth::Float>(const RenderTarget&, CompositeMode, WorkerPool&);

} // namespace kelix
