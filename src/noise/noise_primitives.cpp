#include "noise/noise_primitives.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <emmintrin.h>

namespace kelix {

namespace {

// Perlin's published permutation (improved-noise reference, 2002).
constexpr std::array<std::int32_t, 256> kPermutation256 = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103,
    30,  69,  142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,
    197, 62,  94,  252, 219, 203, 117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174,
    20,  125, 136, 171, 168, 68,  175, 74,  165, 71,  134, 139, 48,  27,  166, 77,  146, 158, 231,
    83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,  55,  46,  245, 40,  244, 102, 143,
    54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,  18,  169, 200, 196,
    135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250, 124,
    123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,
    182, 189, 28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101,
    155, 167, 43,  172, 9,   129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185,
    112, 104, 218, 246, 97,  228, 251, 34,  242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,
    51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,  181, 199, 106, 157, 184, 84,  204, 176,
    115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114, 67,  29,  24,  72,  243,
    141, 128, 195, 78,  66,  215, 61,  156, 180};

constexpr std::array<std::int32_t, 512> twice(const std::array<std::int32_t, 256>& table) {
    std::array<std::int32_t, 512> out{};
    for (std::size_t i = 0; i < 512; ++i) {
        out[i] = table[i & 255];
    }
    return out;
}

} // namespace

constinit const std::array<std::int32_t, 512> kPerlinPermutation = twice(kPermutation256);

namespace {

// MINSTD modulus 2^31 - 1 and multiplier (the 1993 revision's 48271).
constexpr std::uint64_t kRandomModulus = 2147483647u;
constexpr std::uint64_t kRandomMultiplier = 48271u;
constexpr float kTwoPow31 = 2147483648.0f;

// Floor of v wrapped to the 256-cell lattice, with v's offset inside its
// cell in `frac`. Floats of magnitude 2^31 and above are multiples of 256, so
// their cell is 0; NaN and infinities also land in cell 0 and their NaN
// offset carries into the noise value, never into an index.
inline std::int32_t latticeCell(float v, float& frac) {
    if (std::fabs(v) < kTwoPow31) {
        std::int32_t i = static_cast<std::int32_t>(v);
        if (v < static_cast<float>(i)) {
            --i; // truncation went up for a negative non-integer
        }
        frac = v - static_cast<float>(i);
        return i & 255;
    }
    frac = v - std::floor(v);
    return 0;
}

// Perlin's quintic fade 6f^5 - 15f^4 + 10f^3. Kept in exactly this order:
// rendered frames are compared bit for bit.
inline float fade(float f) {
    return ((6.0f * f - 15.0f) * f + 10.0f) * f * (f * f);
}

inline float lerp(float t, float a, float b) {
    return a + t * (b - a);
}

// One-dimensional gradient noise: the gradient at each lattice point is +1 or
// -1 by the parity of its permutation entry.
float gradientNoise1(float x) {
    float f;
    const std::int32_t cell = latticeCell(x, f);
    const float g0 = (kPerlinPermutation[cell] & 1) ? -f : f;
    const float g1 = (kPerlinPermutation[cell + 1] & 1) ? 1.0f - f : f - 1.0f;
    const float s = fade(f);
    return g0 + (g1 - g0) * s;
}

// Picks a or b without a branch: the hash is random, so branches were
// mispredicted often (octaveNoise with 5 octaves took 459 ns per evaluation
// with branches, 183 ns without). The chosen value's bits pass unchanged.
inline float select(bool pickA, float a, float b) {
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(pickA);
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) |
                                (std::bit_cast<std::uint32_t>(b) & ~mask));
}

// -a when `negate`, else a; negation only flips the sign bit.
inline float negateIf(bool negate, float a) {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(a) ^
                                (static_cast<std::uint32_t>(negate) << 31));
}

// The gradient function of the improved-noise reference: the low four bits
// of the hash pick one of twelve edge directions (four repeated).
inline float grad(std::int32_t hash, float x, float y, float z) {
    const std::int32_t h = hash & 15;
    const float u = select(h < 8, x, y);
    const float v = select(h < 4, y, select(h == 12 || h == 14, x, z));
    return negateIf(h & 1, u) + negateIf(h & 2, v);
}

// The low four bits of permutation entries i and i + 1, in the low and the
// high half of a byte: the hashes of a corner and of the corner above it.
constexpr std::array<std::uint32_t, 511> kHashPairs = [] {
    std::array<std::uint32_t, 511> pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        pairs[i] = static_cast<std::uint32_t>((kPermutation256[i & 255] & 15) |
                                              ((kPermutation256[(i + 1) & 255] & 15) << 4));
    }
    return pairs;
}();

// Four lanes of the helpers above (baseline SSE2). Single-precision SSE
// arithmetic rounds exactly as the scalar code's, and each lane takes the
// same operations in the same order.

// `a` where `mask` is set, else `b`, bit for bit.
inline __m128 select4(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// latticeCell of four values. A lane outside the int32 range (or NaN) takes
// cell 0 and v - v as its offset: there floor(v) is v itself, and v - v is
// what v - floor(v) gives, NaN for the infinities and NaN with NaN's bits.
inline __m128i latticeCell4(__m128 v, __m128& frac) {
    const __m128 magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    const __m128 inRange = _mm_cmplt_ps(magnitude, _mm_set1_ps(kTwoPow31));
    const __m128 safe = _mm_and_ps(inRange, v);
    const __m128i t = _mm_cvttps_epi32(safe);
    // One less where truncation went up (the mask is -1 there).
    const __m128i i = _mm_add_epi32(t, _mm_castps_si128(_mm_cmplt_ps(safe, _mm_cvtepi32_ps(t))));
    frac = select4(inRange, _mm_sub_ps(v, _mm_cvtepi32_ps(i)), _mm_sub_ps(v, v));
    return _mm_and_si128(_mm_and_si128(i, _mm_castps_si128(inRange)), _mm_set1_epi32(255));
}

inline __m128 fade4(__m128 f) {
    const __m128 a = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(6.0f), f), _mm_set1_ps(15.0f));
    const __m128 b = _mm_add_ps(_mm_mul_ps(a, f), _mm_set1_ps(10.0f));
    return _mm_mul_ps(_mm_mul_ps(b, f), _mm_mul_ps(f, f));
}

inline __m128 lerp4(__m128 t, __m128 a, __m128 b) {
    return _mm_add_ps(a, _mm_mul_ps(t, _mm_sub_ps(b, a)));
}

inline __m128 grad4(__m128i hash, __m128 x, __m128 y, __m128 z) {
    const __m128i h = _mm_and_si128(hash, _mm_set1_epi32(15));
    const __m128 u = select4(_mm_castsi128_ps(_mm_cmplt_epi32(h, _mm_set1_epi32(8))), x, y);
    const __m128i xForV = _mm_or_si128(_mm_cmpeq_epi32(h, _mm_set1_epi32(12)),
                                       _mm_cmpeq_epi32(h, _mm_set1_epi32(14)));
    const __m128 v = select4(_mm_castsi128_ps(_mm_cmplt_epi32(h, _mm_set1_epi32(4))), y,
                             select4(_mm_castsi128_ps(xForV), x, z));
    const __m128i negateU = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(1)), 31);
    const __m128i negateV = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(2)), 30);
    return _mm_add_ps(_mm_xor_ps(u, _mm_castsi128_ps(negateU)),
                      _mm_xor_ps(v, _mm_castsi128_ps(negateV)));
}

inline __m128 improvedNoise3x4(__m128 x, __m128 y, __m128 z) {
    const std::int32_t* p = kPerlinPermutation.data();
    alignas(16) std::int32_t X[4], Y[4], Z[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(X), latticeCell4(x, x));
    _mm_store_si128(reinterpret_cast<__m128i*>(Y), latticeCell4(y, y));
    _mm_store_si128(reinterpret_cast<__m128i*>(Z), latticeCell4(z, z));
    const __m128 u = fade4(x);
    const __m128 v = fade4(y);
    const __m128 w = fade4(z);
    // The permutation lookups, lane by lane. grad reads only the low four
    // bits of a corner's hash, so the eight corners' hashes pack into one
    // 32-bit word a lane, two at a time from kHashPairs.
    alignas(16) std::int32_t packed[4];
    for (int l = 0; l < 4; ++l) {
        const std::int32_t A = p[X[l]] + Y[l], AA = p[A] + Z[l], AB = p[A + 1] + Z[l];
        const std::int32_t B = p[X[l] + 1] + Y[l], BA = p[B] + Z[l], BB = p[B + 1] + Z[l];
        packed[l] = static_cast<std::int32_t>(kHashPairs[AA] | (kHashPairs[BA] << 8) |
                                              (kHashPairs[AB] << 16) |
                                              (static_cast<std::uint32_t>(kHashPairs[BB]) << 24));
    }
    const __m128i hashes = _mm_load_si128(reinterpret_cast<const __m128i*>(packed));
    // Corner k's hash (the order of the scalar code: AA, BA, AB, BB, then the
    // same at z + 1) sits at bit 8 (k % 4) + 4 (k / 4); grad4 masks the rest.
    auto h = [hashes](int corner) {
        return _mm_srl_epi32(hashes, _mm_cvtsi32_si128(8 * (corner % 4) + 4 * (corner / 4)));
    };
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 x1 = _mm_sub_ps(x, one);
    const __m128 y1 = _mm_sub_ps(y, one);
    const __m128 z1 = _mm_sub_ps(z, one);
    return lerp4(w,
                 lerp4(v, lerp4(u, grad4(h(0), x, y, z), grad4(h(1), x1, y, z)),
                       lerp4(u, grad4(h(2), x, y1, z), grad4(h(3), x1, y1, z))),
                 lerp4(v, lerp4(u, grad4(h(4), x, y, z1), grad4(h(5), x1, y, z1)),
                       lerp4(u, grad4(h(6), x, y1, z1), grad4(h(7), x1, y1, z1))));
}

} // namespace

std::uint32_t seedRandom(std::uint32_t seed) {
    const auto state = static_cast<std::uint32_t>(seed % kRandomModulus);
    return state == 0 ? 1u : state;
}

float nextUniform(std::uint32_t& state) {
    state = static_cast<std::uint32_t>((state * kRandomMultiplier) % kRandomModulus);
    return (static_cast<float>(state) - 1.0f) / kTwoPow31;
}

float flickerNoise(float x) {
    return gradientNoise1(x) + 0.5f * gradientNoise1(2.0f * x);
}

float improvedNoise3(float x, float y, float z) {
    const std::int32_t* p = kPerlinPermutation.data();
    float fx, fy, fz;
    const std::int32_t X = latticeCell(x, fx);
    const std::int32_t Y = latticeCell(y, fy);
    const std::int32_t Z = latticeCell(z, fz);
    x = fx;
    y = fy;
    z = fz;
    const float u = fade(x);
    const float v = fade(y);
    const float w = fade(z);
    const std::int32_t A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
    const std::int32_t B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
    return lerp(
        w,
        lerp(v, lerp(u, grad(p[AA], x, y, z), grad(p[BA], x - 1.0f, y, z)),
             lerp(u, grad(p[AB], x, y - 1.0f, z), grad(p[BB], x - 1.0f, y - 1.0f, z))),
        lerp(v, lerp(u, grad(p[AA + 1], x, y, z - 1.0f), grad(p[BA + 1], x - 1.0f, y, z - 1.0f)),
             lerp(u, grad(p[AB + 1], x, y - 1.0f, z - 1.0f),
                  grad(p[BB + 1], x - 1.0f, y - 1.0f, z - 1.0f))));
}

float octaveNoise(NoisePoint p, std::int32_t octaves) {
    if (octaves < 1) {
        return 1.0f;
    }
    if (octaves > kMaxNoiseOctaves) {
        octaves = kMaxNoiseOctaves;
    }
    float sum = 0.0f;
    float amplitude = 1.0f;
    for (std::int32_t i = 0; i < octaves; ++i) {
        const float n = improvedNoise3(p.x, p.y, p.z);
        sum = sum + (2.0f * std::fabs(n) - 1.0f) * amplitude;
        amplitude = amplitude * 0.5f;
        p.x = p.x * 2.0f;
        p.y = p.y * 2.0f;
    }
    return sum + 1.0f;
}

void improvedNoise3x4(const NoisePoints4& p, float (&out)[4]) {
    _mm_storeu_ps(out, improvedNoise3x4(_mm_loadu_ps(p.x), _mm_loadu_ps(p.y), _mm_loadu_ps(p.z)));
}

void octaveNoise4(const NoisePoints4& p, std::int32_t octaves, float (&out)[4]) {
    if (octaves < 1) {
        _mm_storeu_ps(out, _mm_set1_ps(1.0f));
        return;
    }
    if (octaves > kMaxNoiseOctaves) {
        octaves = kMaxNoiseOctaves;
    }
    __m128 x = _mm_loadu_ps(p.x);
    __m128 y = _mm_loadu_ps(p.y);
    const __m128 z = _mm_loadu_ps(p.z);
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 two = _mm_set1_ps(2.0f);
    __m128 sum = _mm_setzero_ps();
    __m128 amplitude = one;
    for (std::int32_t i = 0; i < octaves; ++i) {
        const __m128 n = improvedNoise3x4(x, y, z);
        const __m128 folded = _mm_sub_ps(_mm_mul_ps(two, _mm_and_ps(n, magnitudeMask)), one);
        sum = _mm_add_ps(sum, _mm_mul_ps(folded, amplitude));
        amplitude = _mm_mul_ps(amplitude, _mm_set1_ps(0.5f));
        x = _mm_mul_ps(x, two);
        y = _mm_mul_ps(y, two);
    }
    _mm_storeu_ps(out, _mm_add_ps(sum, one));
}

} // namespace kelix
