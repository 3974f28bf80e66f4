// The four-lane noise functions against the single-point ones, bit for bit:
// the distortion field's frames depend on every bit of every value.
#include "noise/noise_primitives.h"
#include "noise/ridged_noise.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kelix {
namespace {

// Every octave count edge of both generators: none, one, the caps and past
// them, and damaged counts.
constexpr std::int32_t kOctaveCounts[] = {
    std::numeric_limits<std::int32_t>::min(), -1, 0, 1, 2, 6, 29, 30, 31,
    std::numeric_limits<std::int32_t>::max()};
constexpr std::uint32_t kSeeds[] = {0u, 1771u, 2147483647u, 4294967295u};

// Compares every lane of the four-lane functions with the single-point call
// at that lane's point, for every octave count and seed; reports at most a
// few lanes. Where NaNs of different signs or payloads meet, which one an
// addition passes on depends on the operand order the compiler picked, so
// Perlin's noise is held to the bits of every number and to NaN where the
// single call gives NaN; the ridged generator gives one NaN and is held to
// every bit.
void expectLanesMatch(const NoisePoints4& p, int& reported) {
    auto check = [&](const char* what, std::int32_t octaves, const float(&lanes)[4], auto single,
                     bool anyNaN) {
        for (int l = 0; l < 4; ++l) {
            const float expected = single(p.x[l], p.y[l], p.z[l]);
            const bool same =
                std::bit_cast<std::uint32_t>(lanes[l]) == std::bit_cast<std::uint32_t>(expected) ||
                (anyNaN && std::isnan(lanes[l]) && std::isnan(expected));
            if (!same && reported++ < 10) {
                ADD_FAILURE() << what << " with " << octaves << " octaves, lane " << l << " at ("
                              << p.x[l] << ", " << p.y[l] << ", " << p.z[l] << "): " << lanes[l]
                              << " vs " << expected;
            }
        }
    };
    float out[4];
    improvedNoise3x4(p, out);
    check(
        "improvedNoise3", 0, out, [](float x, float y, float z) { return improvedNoise3(x, y, z); },
        true);
    for (std::int32_t octaves : kOctaveCounts) {
        octaveNoise4(p, octaves, out);
        check(
            "octaveNoise", octaves, out,
            [octaves](float x, float y, float z) {
                return octaveNoise({x, y, z}, octaves);
            },
            true);
        for (std::uint32_t seed : kSeeds) {
            const RidgedGenerator generator(seed, octaves);
            generator.ridged4(p, out);
            check(
                "ridged", octaves, out,
                [&generator](float x, float y, float z) { return generator.ridged(x, y, z); },
                false);
        }
    }
}

TEST(NoiseLanes, HardCasesGiveTheSingleCallsBits) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Cell boundaries of both lattices (0 and negative integers sit on the
    // ridged lattice's boundary), the ends of exact integers in float (2^24),
    // of the ridged wrap (2^30), of int32 (2^31) and beyond, and non-finite
    // values; the last ones overflow only after several doublings.
    const std::vector<float> values = {0.0f,
                                       -0.0f,
                                       0.5f,
                                       -0.5f,
                                       1.0f,
                                       -1.0f,
                                       std::nextafter(1.0f, 0.0f),
                                       std::nextafter(-1.0f, 0.0f),
                                       -1e-7f,
                                       1e-30f,
                                       255.75f,
                                       256.0f,
                                       -256.25f,
                                       8388607.5f,
                                       16777215.0f,
                                       16777216.0f,
                                       -16777218.0f,
                                       5.0e8f,
                                       -1.0737418e9f,
                                       1073741824.0f,
                                       -1073741824.0f,
                                       std::nextafter(1073741824.0f, 0.0f),
                                       2147483520.0f,
                                       -2147483520.0f,
                                       2147483648.0f,
                                       -2147483648.0f,
                                       3e9f,
                                       -1e12f,
                                       1e20f,
                                       3.0e37f,
                                       -std::numeric_limits<float>::max(),
                                       inf,
                                       -inf,
                                       nan,
                                       -nan,
                                       std::bit_cast<float>(0x7fa00001u),  // signalling
                                       std::bit_cast<float>(0xffc12345u)}; // with a payload
    // Each value in each coordinate and each lane, beside ordinary points in
    // the other lanes, so that lanes on the fast path and lanes that need the
    // slow one or finish early meet in one call.
    int reported = 0;
    const int n = static_cast<int>(values.size());
    for (int i = 0; i < n; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            NoisePoints4 p;
            for (int l = 0; l < 4; ++l) {
                p.x[l] = 0.31f + 7.3f * static_cast<float>(l);
                p.y[l] = -4.6f + 2.1f * static_cast<float>(l);
                p.z[l] = 2.5f;
                float* coordinate = axis == 0 ? p.x : axis == 1 ? p.y : p.z;
                coordinate[l] = values[static_cast<std::size_t>((i + l * 7) % n)];
                if (l == 2) {
                    coordinate[l] = 12.25f; // one lane always ordinary
                }
            }
            expectLanesMatch(p, reported);
        }
    }
    // Pairs of the large and non-finite values in one point, where NaNs of
    // different origins meet.
    for (int i = n - 16; i < n; ++i) {
        for (int j = n - 16; j < n; j += 4) {
            NoisePoints4 p;
            for (int l = 0; l < 4; ++l) {
                p.x[l] = values[static_cast<std::size_t>(i)];
                p.y[l] = values[static_cast<std::size_t>(j + l)];
                p.z[l] = values[static_cast<std::size_t>(n - 1 - l)];
            }
            expectLanesMatch(p, reported);
        }
    }
}

TEST(NoiseLanes, RandomPointsGiveTheSingleCallsBits) {
    std::uint32_t lcg = 2024u;
    auto unit = [&lcg] {
        lcg = lcg * 1664525u + 1013904223u;
        return static_cast<float>(lcg >> 8) / 16777216.0f * 2.0f - 1.0f; // -1 .. 1
    };
    int reported = 0;
    for (float scale : {3.0f, 500.0f, 3e5f, 4e9f}) {
        for (int k = 0; k < 200; ++k) {
            NoisePoints4 p;
            for (int l = 0; l < 4; ++l) {
                p.x[l] = unit() * scale;
                p.y[l] = unit() * scale;
                p.z[l] = unit() * scale;
            }
            expectLanesMatch(p, reported);
        }
    }
}

} // namespace
} // namespace kelix
