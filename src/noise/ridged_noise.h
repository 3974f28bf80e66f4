// Ridged multifractal noise (Musgrave's ridged multifractal) for the "Fluid"
// and "Energy" distortions, computed in float32. It reproduces libnoise's
// RidgedMulti module with frequency 1, lacunarity 2, standard quality (cubic
// S-curve over gradient-coherent noise), offset 1, gain 2 and spectral
// exponent 1: the same lattice, hashes, gradient table, seeds and octave
// feedback, evaluated in single precision.
//
// Accuracy against the double-precision module: at most 4e-6
// (kRidgedTolerance) for 1 to 10 octaves, any seed, coordinates of magnitude
// up to 1e4. The lattice cells, hashes and fractional offsets are exact in
// float32 for float32 inputs (scaling by 2^i and the wrap into the int32 range
// lose nothing), so the whole difference is rounding in the arithmetic that
// follows. One coherent-noise value carries up to about 3e-7, a few units in
// the last place of values near 1 (a three-term dot product, three S-curves
// and seven interpolations, each rounded to 24 bits, and 2.12 itself
// rounded); the ridge (1 - |n|)^2 and the final 1.25 scale it by up to 2.5.
// The feedback can hand an error on to the next octave at up to twice its
// size, but the spectral weights halve each octave's share, so more octaves
// add little: the measured worst is 1.1e-6 over four million points for each
// of 1, 5 and 10 octaves. The bound allows four times that.
//
// Range: usually -1 .. 1 (one octave: -1 .. 0), no guarantee. A coordinate
// that is NaN, or that overflows to infinity when scaled by 2^(octaves-1),
// gives NaN.
//
// A generator is immutable after construction; one instance may be shared by
// threads, though each distortion job builds its own, which is cheap.
#pragma once

#include "noise/noise_primitives.h"

#include <array>
#include <cstdint>

namespace kelix {

// The largest difference allowed against the double-precision reference
// (see above).
constexpr float kRidgedTolerance = 4e-6f;

// Every finite output lies within -kRidgedLimit .. kRidgedLimit. A corner's
// gradient is a unit vector dotted with the point's offset from the corner,
// times 2.12, and the S-curve weights of the eight corners sum to 1: the
// weighted sum of the offsets' lengths is at most sqrt(3) / 2 at the cell's
// centre (a grid of 201^3 points over the cell and the largest slope found
// there, about 1.6, keep it below 0.88 anywhere; 1.03 is used), so |noise| < 2.19, a ridge (1 -
// |noise|)^2 < 1.42, the weighted octaves sum below 2 x 1.42 and the output (x 1.25 - 1)
// below 2.55. The distortion field relies on this to know how far a displacement reaches.
constexpr float kRidgedLimit = 2.6f;

class RidgedGenerator {
  public:
    // The reference accepts at most 30 octaves; at 2^30 the frequency already
    // wraps every coordinate into the int32 range, so more would add nothing.
    static constexpr std::int32_t kMaxOctaves = 30;

    // `seed` is the distortion's random seed read as unsigned; `octaveCount`
    // is clamped to 0 .. kMaxOctaves (0 octaves gives -1 everywhere, as the
    // reference does).
    RidgedGenerator(std::uint32_t seed, std::int32_t octaveCount);

    float ridged(float x, float y, float z) const;

    // ridged at four points at once: lane by lane the same float32
    // operations in the same order, so every result has exactly the bits of
    // the single-point call.
    void ridged4(const NoisePoints4& p, float (&out)[4]) const;

    std::int32_t octaveCount() const { return octaveCount_; }

  private:
    struct Octave {
        std::uint32_t seed;   // (seed + i) with the top bit cleared
        float frequency;      // 2^i
        float spectralWeight; // 2^-i
    };

    std::array<Octave, kMaxOctaves> octaves_{};
    std::int32_t octaveCount_ = 0;
};

} // namespace kelix
