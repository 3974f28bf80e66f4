#include "resources/hue_ramps.h"

namespace kelix {
namespace {

constexpr double rampChannel(double knee, double luma, double t) {
    return t <= luma ? knee * t / luma : knee + (1.0 - knee) * (t - luma) / (1.0 - luma);
}

constexpr std::array<HueRamp, kHueRampCount> buildHueRamps() {
    std::array<HueRamp, kHueRampCount> ramps{};
    for (int r = 0; r < kHueRampCount; ++r) {
        const HueKnee& k = kHueKnees[r];
        for (int i = 0; i < kHueRampSize; ++i) {
            const double t = i / 256.0;
            ramps[r][i] = {1.0f, float(rampChannel(k.red, k.luma, t)),
                           float(rampChannel(k.green, k.luma, t)),
                           float(rampChannel(k.blue, k.luma, t))};
        }
    }
    return ramps;
}

} // namespace

constinit const std::array<HueRamp, kHueRampCount> kHueRampData = buildHueRamps();

} // namespace kelix
