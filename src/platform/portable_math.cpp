#include "platform/portable_math.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <limits>
#include <numbers>

namespace kelix::portable {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = std::numbers::pi / 2.0;
constexpr double kInvLn2 = 1.0 / std::numbers::ln2;
constexpr double kLn2 = std::numbers::ln2;
constexpr double kTwoOverPi = 2.0 / std::numbers::pi;
// pi/2 in three parts: the first two have 33 significant bits, so that
// their products with a quadrant count below 2^20 are exact.
constexpr double kHalfPi1 = 0x1.921fb544p+0;
constexpr double kHalfPi2 = 0x1.0b4611a6p-34;
constexpr double kHalfPi3 = 0x1.3198a2e037073p-69;

// Reciprocals of the series' denominators, folded by the compiler.
template <int N>
struct Reciprocals {
    double value[N + 1] = {};
    constexpr Reciprocals() {
        for (int k = 1; k <= N; ++k) {
            value[k] = 1.0 / double(k);
        }
    }
};
constexpr Reciprocals<27> kInverse;
template <int N>
struct FactorialSteps { // 1 / (k (k - 1))
    double value[N + 1] = {};
    constexpr FactorialSteps() {
        for (int k = 2; k <= N; ++k) {
            value[k] = 1.0 / (double(k) * double(k - 1));
        }
    }
};
constexpr FactorialSteps<20> kStep;

// ln(m) for m in [sqrt(1/2), sqrt(2)]: 2 atanh(s) with s = (m - 1) / (m + 1),
// |s| <= 0.172, as the odd series to s^25 (the next term is below 1e-19).
constexpr double logReduced(double m) {
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double p = kInverse.value[25];
    for (int k = 23; k >= 1; k -= 2) {
        p = p * s2 + kInverse.value[k];
    }
    return 2.0 * s * p;
}

// log2 of a positive, finite, normal double.
double log2Positive(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    int exponent = int((bits >> 52) & 0x7ff) - 1023;
    double m = std::bit_cast<double>((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    if (m > std::numbers::sqrt2) {
        m *= 0.5;
        ++exponent;
    }
    return double(exponent) + logReduced(m) * kInvLn2;
}

// floor() of a finite double of magnitude below 2^62, usable where the
// tables are made: std::floor is constexpr in g++ only, and clang builds
// this file too (the fuzz targets).
constexpr double floorSmall(double v) {
    const auto t = double(static_cast<std::int64_t>(v)); // towards zero
    return t > v ? t - 1.0 : t;
}

// 2^z for the range a float result needs; beyond it the caller's rounding
// to float gives 0 or infinity.
constexpr double exp2Limited(double z) {
    if (z > 200.0) {
        return std::numeric_limits<double>::infinity();
    }
    if (z < -200.0) {
        return 0.0;
    }
    const double n = floorSmall(z + 0.5);
    const double t = (z - n) * kLn2; // |t| <= 0.347
    // e^t to t^17 (the next term is below 1e-22 relative).
    double p = 1.0;
    for (int k = 17; k >= 1; --k) {
        p = 1.0 + p * t * kInverse.value[k];
    }
    // 2^n as a double, n in [-200, 200].
    const auto scale = std::bit_cast<double>(std::uint64_t(int(n) + 1023) << 52);
    return p * scale;
}

// The fast paths of powf, which runs once per pixel and channel: a
// logarithm and an exponential from tables made by the compiler from the
// series above, with short series on the remainder.
constexpr int kLogTableBits = 7;
constexpr int kLogTableSize = 1 << kLogTableBits;
constexpr int kExpTableSize = 64;

struct PowTables {
    double inverseCentre[kLogTableSize] = {};
    double logCentre[kLogTableSize] = {};
    double exp2Step[kExpTableSize] = {};
    constexpr PowTables() {
        for (int i = 0; i < kLogTableSize; ++i) {
            // The centre of the i-th slice of [1, 2).
            const double c = 1.0 + (double(i) + 0.5) / double(kLogTableSize);
            inverseCentre[i] = 1.0 / c;
            logCentre[i] = c <= std::numbers::sqrt2 ? logReduced(c) : logReduced(c * 0.5) + kLn2;
        }
        for (int j = 0; j < kExpTableSize; ++j) {
            exp2Step[j] = exp2Limited(double(j) / double(kExpTableSize));
        }
    }
};
constexpr PowTables kPowTables;

// Rounds to the nearest integer, ties to even, with the default rounding of
// an addition: cheaper than floor(), which is a library call without SSE4.1.
// |v| must stay below 2^51.
inline double nearestInteger(double v) {
    constexpr double kShift = 0x1.8p52;
    return (v + kShift) - kShift;
}

// log2 of a positive, finite, normal double: the slice's logarithm plus
// ln(1 + r), |r| <= 2^-8, to r^7 (the next term is below 1e-20).
inline double log2Fast(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    const int exponent = int((bits >> 52) & 0x7ff) - 1023;
    const std::uint64_t mantissa = bits & 0x000fffffffffffffull;
    const double m = std::bit_cast<double>(mantissa | 0x3ff0000000000000ull);
    const int i = int(mantissa >> (52 - kLogTableBits));
    const double c = 1.0 + (double(i) + 0.5) / double(kLogTableSize);
    const double r = (m - c) * kPowTables.inverseCentre[i]; // m - c is exact
    const double r2 = r * r;
    const double low = r + r2 * (-0.5 + r * (1.0 / 3.0));
    const double high = (-0.25 + r * (1.0 / 5.0)) + r2 * (-(1.0 / 6.0) + r * (1.0 / 7.0));
    return double(exponent) + (kPowTables.logCentre[i] + (low + r2 * r2 * high)) * kInvLn2;
}

// 2^z: 2^(n + j/64) from the table and a power of two, times e^t,
// |t| <= ln2 / 128, to t^5 (the next term is below 4e-17).
inline double exp2Fast(double z) {
    if (!(z <= 200.0)) {
        return std::numeric_limits<double>::infinity();
    }
    if (z < -200.0) {
        return 0.0;
    }
    const double k = nearestInteger(z * double(kExpTableSize));
    const double t = (z - k / double(kExpTableSize)) * kLn2;
    const int steps = int(k);
    const int j = steps & (kExpTableSize - 1);
    const int n = (steps - j) / kExpTableSize;
    const double t2 = t * t;
    const double e =
        (1.0 + t) + t2 * (0.5 + t * (1.0 / 6.0)) + t2 * t2 * (1.0 / 24.0 + t * (1.0 / 120.0));
    const auto scale = std::bit_cast<double>(std::uint64_t(n + 1023) << 52);
    return e * kPowTables.exp2Step[j] * scale;
}

// log2Fast and exp2Fast for two doubles at a time (SSE2): lane by lane the
// same operations in the same order, the tables read per lane. SSE2 double
// arithmetic rounds exactly as the scalar code's. (Division by the tables'
// sizes, powers of two, is exact and so the same as multiplying by their
// reciprocals, which is much cheaper.)
inline __m128d log2Fast2(__m128d v) {
    const __m128i bits = _mm_castpd_si128(v);
    // The two lanes' 64-bit fields moved into the low two int32 lanes.
    auto low32 = [](__m128i a) {
        return _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 3, 2, 0));
    };
    const __m128i biased = low32(_mm_and_si128(_mm_srli_epi64(bits, 52), _mm_set1_epi64x(0x7ff)));
    const __m128d exponent = _mm_cvtepi32_pd(_mm_sub_epi32(biased, _mm_set1_epi32(1023)));
    const __m128i mantissa = _mm_and_si128(bits, _mm_set1_epi64x(0x000fffffffffffffll));
    const __m128d m =
        _mm_castsi128_pd(_mm_or_si128(mantissa, _mm_set1_epi64x(0x3ff0000000000000ll)));
    const __m128i index = low32(_mm_srli_epi64(mantissa, 52 - kLogTableBits));
    const int i0 = _mm_cvtsi128_si32(index);
    const int i1 = _mm_cvtsi128_si32(_mm_srli_si128(index, 4));
    const __m128d c = _mm_add_pd(_mm_set1_pd(1.0),
                                 _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(index), _mm_set1_pd(0.5)),
                                            _mm_set1_pd(1.0 / double(kLogTableSize))));
    const __m128d inverse = _mm_setr_pd(kPowTables.inverseCentre[i0], kPowTables.inverseCentre[i1]);
    const __m128d logCentre = _mm_setr_pd(kPowTables.logCentre[i0], kPowTables.logCentre[i1]);
    const __m128d r = _mm_mul_pd(_mm_sub_pd(m, c), inverse);
    const __m128d r2 = _mm_mul_pd(r, r);
    const __m128d low = _mm_add_pd(
        r, _mm_mul_pd(r2, _mm_add_pd(_mm_set1_pd(-0.5), _mm_mul_pd(r, _mm_set1_pd(1.0 / 3.0)))));
    const __m128d high =
        _mm_add_pd(_mm_add_pd(_mm_set1_pd(-0.25), _mm_mul_pd(r, _mm_set1_pd(1.0 / 5.0))),
                   _mm_mul_pd(r2, _mm_add_pd(_mm_set1_pd(-(1.0 / 6.0)),
                                             _mm_mul_pd(r, _mm_set1_pd(1.0 / 7.0)))));
    const __m128d sum = _mm_add_pd(low, _mm_mul_pd(_mm_mul_pd(r2, r2), high));
    return _mm_add_pd(exponent, _mm_mul_pd(_mm_add_pd(logCentre, sum), _mm_set1_pd(kInvLn2)));
}

inline __m128d exp2Fast2(__m128d z) {
    const __m128d over = _mm_cmpnle_pd(z, _mm_set1_pd(200.0)); // and NaN
    const __m128d under = _mm_cmplt_pd(z, _mm_set1_pd(-200.0));
    // Lanes outside the range compute on 0 and are replaced at the end.
    z = _mm_andnot_pd(_mm_or_pd(over, under), z);
    const __m128d shift = _mm_set1_pd(0x1.8p52);
    const __m128d k =
        _mm_sub_pd(_mm_add_pd(_mm_mul_pd(z, _mm_set1_pd(double(kExpTableSize))), shift), shift);
    const __m128d t = _mm_mul_pd(
        _mm_sub_pd(z, _mm_mul_pd(k, _mm_set1_pd(1.0 / double(kExpTableSize)))), _mm_set1_pd(kLn2));
    const __m128i steps = _mm_cvttpd_epi32(k);
    const __m128i j = _mm_and_si128(steps, _mm_set1_epi32(kExpTableSize - 1));
    // steps - j is a multiple of 64: the shift divides it exactly.
    const __m128i n = _mm_srai_epi32(_mm_sub_epi32(steps, j), 6);
    static_assert(kExpTableSize == 64);
    const __m128d t2 = _mm_mul_pd(t, t);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d e = _mm_add_pd(
        _mm_add_pd(
            _mm_add_pd(one, t),
            _mm_mul_pd(t2, _mm_add_pd(_mm_set1_pd(0.5), _mm_mul_pd(t, _mm_set1_pd(1.0 / 6.0))))),
        _mm_mul_pd(_mm_mul_pd(t2, t2),
                   _mm_add_pd(_mm_set1_pd(1.0 / 24.0), _mm_mul_pd(t, _mm_set1_pd(1.0 / 120.0)))));
    const __m128i biased = _mm_add_epi32(n, _mm_set1_epi32(1023)); // 823 .. 1223
    const __m128d scale =
        _mm_castsi128_pd(_mm_slli_epi64(_mm_unpacklo_epi32(biased, _mm_setzero_si128()), 52));
    const int j0 = _mm_cvtsi128_si32(j);
    const int j1 = _mm_cvtsi128_si32(_mm_srli_si128(j, 4));
    const __m128d step = _mm_setr_pd(kPowTables.exp2Step[j0], kPowTables.exp2Step[j1]);
    const __m128d result = _mm_mul_pd(_mm_mul_pd(e, step), scale);
    const __m128d inf = _mm_set1_pd(std::numeric_limits<double>::infinity());
    return _mm_or_pd(_mm_and_pd(over, inf), _mm_andnot_pd(_mm_or_pd(over, under), result));
}

// sin and cos of r in [-pi/4, pi/4], Taylor series to r^19 and r^20.
double sinReduced(double r) {
    const double r2 = r * r;
    double p = 0.0;
    for (int k = 19; k >= 3; k -= 2) {
        p = (p + 1.0) * (-r2 * kStep.value[k]);
    }
    return r + r * p;
}

double cosReduced(double r) {
    const double r2 = r * r;
    double p = 0.0;
    for (int k = 20; k >= 2; k -= 2) {
        p = (p + 1.0) * (-r2 * kStep.value[k]);
    }
    return 1.0 + p;
}

// x minus the nearest multiple of pi/2, and which multiple (mod 4).
double reduceQuadrant(double x, int& quadrant) {
    const double k = std::floor(x * kTwoOverPi + 0.5);
    quadrant = int(std::fmod(k, 4.0));
    if (quadrant < 0) {
        quadrant += 4;
    }
    return ((x - k * kHalfPi1) - k * kHalfPi2) - k * kHalfPi3;
}

// atan(t) for t in [0, 1]: two halvings, atan(t) = 2 atan(t / (1 + sqrt(1 + t^2))),
// bring t below tan(pi/16) ~ 0.199; then the series to t^27.
double atanUnit(double t) {
    for (int i = 0; i < 2; ++i) {
        t = t / (1.0 + std::sqrt(1.0 + t * t));
    }
    const double t2 = t * t;
    double p = 0.0;
    for (int k = 27; k >= 3; k -= 2) {
        p = (p + kInverse.value[k]) * -t2;
    }
    return 4.0 * (t + t * p);
}

bool isOddInteger(float y) {
    // Floats of 2^24 and more are even integers.
    return std::fabs(y) < 16777216.0f && std::trunc(y) == y && std::fmod(y, 2.0f) != 0.0f;
}

} // namespace

float powf(float x, float y) {
    // The usual case first: a positive finite base, a finite exponent.
    if (x > 0.0f && x < std::numeric_limits<float>::infinity() &&
        std::fabs(y) < std::numeric_limits<float>::infinity()) {
        if (x == 1.0f || y == 0.0f) {
            return 1.0f;
        }
        return float(exp2Fast(double(y) * log2Fast(double(x))));
    }
    if (y == 0.0f || x == 1.0f) {
        return 1.0f;
    }
    if (std::isnan(x) || std::isnan(y)) {
        return x + y;
    }
    const bool yInteger = std::trunc(y) == y;
    const bool yOdd = isOddInteger(y);
    const float inf = std::numeric_limits<float>::infinity();
    if (std::isinf(y)) {
        const float ax = std::fabs(x);
        if (ax == 1.0f) {
            return 1.0f;
        }
        return (ax < 1.0f) == (y < 0.0f) ? inf : 0.0f;
    }
    if (x == 0.0f || std::isinf(x)) {
        // 0^y and inf^y: zero or infinity, signed for odd integer powers of
        // a negative base.
        const bool large = (x == 0.0f) == (y < 0.0f);
        const float magnitude = large ? inf : 0.0f;
        return yOdd && std::signbit(x) ? -magnitude : magnitude;
    }
    // A negative finite base: defined for integer exponents only.
    if (!yInteger) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    const float magnitude = float(exp2Fast(double(y) * log2Fast(-double(x))));
    return yOdd ? -magnitude : magnitude;
}

void powfInPlace4(float (&v)[4], float y) {
    const float inf = std::numeric_limits<float>::infinity();
    int usual = 0;
    if (y != 0.0f && std::fabs(y) < inf) {
        const __m128 x = _mm_loadu_ps(v);
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 fast = _mm_and_ps(
            _mm_and_ps(_mm_cmpgt_ps(x, _mm_setzero_ps()), _mm_cmplt_ps(x, _mm_set1_ps(inf))),
            _mm_cmpneq_ps(x, one));
        usual = _mm_movemask_ps(fast);
        if (usual != 0) {
            // The other lanes work on 2 and are replaced below.
            const __m128 base =
                _mm_or_ps(_mm_and_ps(fast, x), _mm_andnot_ps(fast, _mm_set1_ps(2.0f)));
            const __m128d exponent = _mm_set1_pd(double(y));
            const __m128d low = exp2Fast2(_mm_mul_pd(exponent, log2Fast2(_mm_cvtps_pd(base))));
            const __m128d high =
                exp2Fast2(_mm_mul_pd(exponent, log2Fast2(_mm_cvtps_pd(_mm_movehl_ps(base, base)))));
            alignas(16) float r[4];
            _mm_store_ps(r, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
            if (usual == 0xf) {
                for (int i = 0; i < 4; ++i) {
                    v[i] = r[i];
                }
                return;
            }
            for (int i = 0; i < 4; ++i) {
                if (usual & (1 << i)) {
                    v[i] = r[i];
                }
            }
        }
    }
    bool havePrevious = false;
    std::uint32_t previous = 0;
    float previousResult = 0.0f;
    for (int i = 0; i < 4; ++i) {
        if (usual & (1 << i)) {
            havePrevious = false;
            continue;
        }
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(v[i]);
        if (!havePrevious || bits != previous) {
            previousResult = powf(v[i], y);
            previous = bits;
            havePrevious = true;
        }
        v[i] = previousResult;
    }
}

float sinf(float x) {
    if (!std::isfinite(x)) {
        return x - x; // NaN, and NaN for the infinities
    }
    if (x == 0.0f) {
        return x; // keeps the sign of zero
    }
    int quadrant = 0;
    const double r = reduceQuadrant(double(x), quadrant);
    switch (quadrant) {
    case 0:
        return float(sinReduced(r));
    case 1:
        return float(cosReduced(r));
    case 2:
        return float(-sinReduced(r));
    default:
        return float(-cosReduced(r));
    }
}

float cosf(float x) {
    if (!std::isfinite(x)) {
        return x - x;
    }
    int quadrant = 0;
    const double r = reduceQuadrant(double(x), quadrant);
    switch (quadrant) {
    case 0:
        return float(cosReduced(r));
    case 1:
        return float(-sinReduced(r));
    case 2:
        return float(-cosReduced(r));
    default:
        return float(sinReduced(r));
    }
}

float atan2f(float y, float x) {
    if (std::isnan(x) || std::isnan(y)) {
        return x + y;
    }
    const bool negativeX = std::signbit(x);
    if (y == 0.0f) {
        // +-0 towards the positive side (or +0), +-pi towards the negative.
        return negativeX ? float(std::copysign(kPi, double(y))) : y;
    }
    double angle;
    if (x == 0.0f) {
        angle = kHalfPi;
    } else if (std::isinf(y) || std::isinf(x)) {
        if (std::isinf(y) && std::isinf(x)) {
            angle = negativeX ? 0.75 * kPi : 0.25 * kPi;
        } else if (std::isinf(y)) {
            angle = kHalfPi;
        } else {
            angle = negativeX ? kPi : 0.0;
        }
    } else {
        const double ay = std::fabs(double(y));
        const double ax = std::fabs(double(x));
        const double a = ay <= ax ? atanUnit(ay / ax) : kHalfPi - atanUnit(ax / ay);
        angle = negativeX ? kPi - a : a;
    }
    return float(std::copysign(angle, double(y)));
}

float log2f(float x) {
    if (std::isnan(x)) {
        return x + x;
    }
    if (x < 0.0f) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (x == 0.0f) {
        return -std::numeric_limits<float>::infinity();
    }
    if (std::isinf(x)) {
        return x;
    }
    return float(log2Positive(double(x)));
}

} // namespace kelix::portable
