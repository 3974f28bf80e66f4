// Seeded random draws and gradient noise shared by the flicker and the
// distortion field. Every function is pure apart from the caller's random
// state, so any number of threads may call them at once; a random state must
// not be shared between threads. All arithmetic is float32 in a fixed order:
// the same inputs give bit-identical results on every call and thread.
//
// Non-finite inputs never index outside the tables: a NaN or infinite
// coordinate gives a NaN noise value.
#pragma once

#include <array>
#include <cstdint>

namespace kelix {

// A point of the three-dimensional noise (x, y, z).
struct NoisePoint {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// Ken Perlin's permutation of 0..255 (the table of his improved-noise
// reference), stored twice in a row so that an index up to 511 needs no wrap.
extern const std::array<std::int32_t, 512> kPerlinPermutation;

// Random state for a draw: seed mod 2147483647, with 0 mapped to 1, so the
// state is always in 1 .. 2147483646.
std::uint32_t seedRandom(std::uint32_t seed);

// MINSTD (Park, Miller and Stockmeyer, 1993): advances `state` exactly once
// and returns (state - 1) / 2^31 in 0 .. 1. The conversion of the state to
// float32 rounds, so the largest states give exactly 1.0.
float nextUniform(std::uint32_t& state);

// Two octaves of one-dimensional gradient noise, n(x) + 0.5 n(2x), for the
// flicker. 0 at every integer x, continuous everywhere, within about
// -0.61 .. 0.61.
float flickerNoise(float x);

// Perlin's improved noise (2002) in float32: 0 at every integer lattice point,
// roughly -1 .. 1. The lattice repeats every 256 units along each axis.
float improvedNoise3(float x, float y, float z);

// Sum of `octaves` octaves of (2 |improvedNoise3| - 1), halving the amplitude
// and doubling x and y (not z) per octave, plus 1. Returns 1.0 for fewer than
// one octave. At most kMaxNoiseOctaves are summed, whatever the count: by
// then an octave's amplitude is below the sum's float resolution, and the
// loop must not run for the billions of octaves a damaged count can ask for.
inline constexpr std::int32_t kMaxNoiseOctaves = 30;
float octaveNoise(NoisePoint p, std::int32_t octaves);

// Four points of the noise, lane by lane, for the callers that evaluate
// neighbouring points together.
struct NoisePoints4 {
    float x[4] = {};
    float y[4] = {};
    float z[4] = {};
};

// improvedNoise3 and octaveNoise at four points at once. Each lane does the
// same float32 operations in the same order as the single-point function, so
// every number has exactly its bits, and a lane is NaN where it is NaN. (Where
// NaNs of different signs or payloads meet, an addition passes on the one its
// operand order picks, and the compiler picks that order: a NaN's own bits
// are not part of the result.)
void improvedNoise3x4(const NoisePoints4& p, float (&out)[4]);
void octaveNoise4(const NoisePoints4& p, std::int32_t octaves, float (&out)[4]);

// Every output of octaveNoise lies within -kOctaveNoiseLimit ..
// kOctaveNoiseLimit. improvedNoise3 is a blend, by quintic weights summing
// to 1, of the corners' gradients, each a sum of two offsets of at most 1:
// the weighted sum is at most 1.037 (a grid of 201^3 points over the cell and
// the largest slope found there, about 1.9, keep it below 1.05; 1.25 is used), so each octave adds
// (2|n| - 1) within -1 .. 1.5 times its amplitude, the amplitudes sum below 2, and the result lies
// within -1 .. 4. The distortion field relies on this to know how far a displacement reaches.
constexpr float kOctaveNoiseLimit = 4.0f;

} // namespace kelix
