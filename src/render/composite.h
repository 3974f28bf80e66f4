// Colour and compositing: the last stage of a frame. The float planes of
// intensity are stacked into one intensity per pixel, mapped through a
// 256-entry colour ramp built once per frame, given saturation and gamma,
// blended with the input layer in "Add" mode and stored at the frame's depth.
//
// Colours here are (alpha, red, green, blue) float32, unpremultiplied. Input
// pixels are read at the output's coordinates; outside the input view they
// read as transparent black. Every output pixel is written.
//
// A float plate (an EXR, a render upstream) can hold NaN or infinity in any
// channel. Such a channel reads as 0, through finiteInput, wherever the input
// is read (the "Add" blend, the alpha masks, text alpha, the pass-through of
// an empty beam); finite channels are used exactly as they are. 0 and not the
// largest finite float: NaN has no magnitude to keep, and a clamped infinity
// would overflow again in the blend's alpha x colour products; 0 is what the
// plate holds outside its own bounds. So a frame is finite whatever the plate
// holds, and bit-identical to before wherever the plate is finite.
#pragma once

#include "parallel/worker_pool.h"
#include "render/pixel_depth.h"
#include "render/types/image.h"
#include "resources/hue_ramps.h"
#include "scene/render_settings.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kelix {

using Argb = std::array<float, 4>; // alpha, red, green, blue

// A float input channel as the composite reads it: 0 when NaN or infinite.
inline float finiteInput(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

inline constexpr int kGlowRampSize = 256;

// kGlowRampSize entries; colours have their largest channel scaled to 1
// except in "Black" mode, where every alpha is 1.
using GlowColorRamp = std::vector<Argb>;

// The ramp for `glowColor` (red, green, blue in 0..1; the fourth value is not
// used): the hue picks and blends two neighbouring hue ramps, the chroma
// mixes them with a grey ramp, and "Alpha Boost" lifts the alpha of dim
// entries. `hueRamps` must hold the six ramps (red, yellow, green, cyan, blue,
// magenta); std::invalid_argument otherwise.
GlowColorRamp buildGlowColorRamp(const std::vector<HueRamp>& hueRamps,
                                 const std::array<float, 4>& glowColor, float alphaBoost,
                                 CompositeMode compositeMode);

// The ramp's colour for intensity I, interpolated linearly; I >= 1 gives the
// last entry. Negative (and NaN) intensities read as 0. `ramp` must not be empty.
Argb lookupRamp(const GlowColorRamp& ramp, float intensity);

// The alpha-mode factor at output pixel (x, y): the input's alpha, times the
// text layer's alpha when `settings.textAlpha` has pixels (0 outside it),
// inverted by "Invert Masks". `input` and `textAlpha` have the depth D.
template <PixelDepth D>
float maskValue(const ImageView& input, const RenderSettings& settings, int x, int y);

// Saturation (skipped at 1; 0 gives the grey of the channels' mean) and then
// gamma on the colour channels; alpha is unchanged.
Argb saturateAndGamma(Argb color, float saturation, float gamma);

// "Add": the beam's light added to the layer's pixel under an "over" alpha
// (sums of premultiplied colours, divided by the new alpha; 0 where both
// alphas are 0).
Argb addOverInput(const Argb& beam, const Argb& input);

// Glow under the core, the undistorted core over a distorted one when "Blend
// on Top" is set and the core distortion is active, then colour, saturation,
// gamma and the "Add" blend. All planes must have the output's size;
// std::invalid_argument otherwise.
template <PixelDepth D>
void compositeWithGlow(const GlowColorRamp& ramp, const FloatPlane& outerGlowPlane,
                       const FloatPlane& coreGlowPlane, const FloatPlane& distortedCorePlane,
                       const FloatPlane& coreCoveragePlane, const ImageView& input,
                       const ImageView& output, const RenderSettings& settings,
                       const DistortionSettings& coreDistortion,
                       WorkerPool& pool = WorkerPool::instance());

// What compositeWithGlow writes in rows [y0, y1), on the calling thread and
// without a distorted core, for a caller that has just made those rows of
// the glow planes (and so finds them in cache). The planes must have the
// output's size; this is not checked.
template <PixelDepth D>
void compositeWithGlowRows(const GlowColorRamp& ramp, const FloatPlane& outerGlowPlane,
                           const FloatPlane& coreGlowPlane, const FloatPlane& coreCoveragePlane,
                           const ImageView& input, const ImageView& output,
                           const RenderSettings& settings, int y0, int y1);

// The core alone: white with the ramp's alpha in "Transparent", the ramp's
// colour on opaque black in "Black", the "Add" blend in "Add". The plane must
// have the output's size; std::invalid_argument otherwise.
template <PixelDepth D>
void compositeCoreOnly(const GlowColorRamp& ramp, const FloatPlane& coreCoveragePlane,
                       const ImageView& input, const ImageView& output,
                       const RenderSettings& settings, WorkerPool& pool = WorkerPool::instance());

} // namespace kelix
