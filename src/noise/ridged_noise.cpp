#include "noise/ridged_noise.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <limits>

namespace kelix {

namespace {

// libnoise's fixed ridged shape: ridge offset, feedback gain, and the
// final rescale that moves the usual output into -1 .. 1.
constexpr float kOffset = 1.0f;
constexpr float kGain = 2.0f;
constexpr float kOutputScale = 1.25f;
constexpr float kOutputBias = 1.0f;

// Hash multipliers of the gradient lattice and the shift that folds the hash.
constexpr std::uint32_t kHashX = 1619u;
constexpr std::uint32_t kHashY = 31337u;
constexpr std::uint32_t kHashZ = 6971u;
constexpr std::uint32_t kHashSeed = 1013u;
constexpr std::uint32_t kHashShift = 8u;

// Scales a gradient dot product into about -1 .. 1.
constexpr float kGradientScale = 2.12f;

// Coordinates are wrapped into +-2^30 so that their lattice cell fits an int32.
constexpr float kTwoPow30 = 1073741824.0f;

// libnoise's 256 random unit vectors (public-domain data), one row per
// gradient; the hash picks a row.
struct Gradient {
    float x, y, z;
};
constexpr Gradient kGradients[256] = {
    {-0.763874f, -0.596439f, -0.246489f},  {0.396055f, 0.904518f, -0.158073f},
    {-0.499004f, -0.8665f, -0.0131631f},   {0.468724f, -0.824756f, 0.316346f},
    {0.829598f, 0.43195f, 0.353816f},      {-0.454473f, 0.629497f, -0.630228f},
    {-0.162349f, -0.869962f, -0.465628f},  {0.932805f, 0.253451f, 0.256198f},
    {-0.345419f, 0.927299f, -0.144227f},   {-0.715026f, -0.293698f, -0.634413f},
    {-0.245997f, 0.717467f, -0.651711f},   {-0.967409f, -0.250435f, -0.037451f},
    {0.901729f, 0.397108f, -0.170852f},    {0.892657f, -0.0720622f, -0.444938f},
    {0.0260084f, -0.0361701f, 0.999007f},  {0.949107f, -0.19486f, 0.247439f},
    {0.471803f, -0.807064f, -0.355036f},   {0.879737f, 0.141845f, 0.453809f},
    {0.570747f, 0.696415f, 0.435033f},     {-0.141751f, -0.988233f, -0.0574584f},
    {-0.58219f, -0.0303005f, 0.812488f},   {-0.60922f, 0.239482f, -0.755975f},
    {0.299394f, -0.197066f, -0.933557f},   {-0.851615f, -0.220702f, -0.47544f},
    {0.848886f, 0.341829f, -0.403169f},    {-0.156129f, -0.687241f, 0.709453f},
    {-0.665651f, 0.626724f, 0.405124f},    {0.595914f, -0.674582f, 0.43569f},
    {0.171025f, -0.509292f, 0.843428f},    {0.78605f, 0.536414f, -0.307222f},
    {0.18905f, -0.791613f, 0.581042f},     {-0.294916f, 0.844994f, 0.446105f},
    {0.342031f, -0.58736f, -0.7335f},      {0.57155f, 0.7869f, 0.232635f},
    {0.885026f, -0.408223f, 0.223791f},    {-0.789518f, 0.571645f, 0.223347f},
    {0.774571f, 0.31566f, 0.548087f},      {-0.79695f, -0.0433603f, -0.602487f},
    {-0.142425f, -0.473249f, -0.869339f},  {-0.0698838f, 0.170442f, 0.982886f},
    {0.687815f, -0.484748f, 0.540306f},    {0.543703f, -0.534446f, -0.647112f},
    {0.97186f, 0.184391f, -0.146588f},     {0.707084f, 0.485713f, -0.513921f},
    {0.942302f, 0.331945f, 0.043348f},     {0.499084f, 0.599922f, 0.625307f},
    {-0.289203f, 0.211107f, 0.9337f},      {0.412433f, -0.71667f, -0.56239f},
    {0.87721f, -0.082816f, 0.47291f},      {-0.420685f, -0.214278f, 0.881538f},
    {0.752558f, -0.0391579f, 0.657361f},   {0.0765725f, -0.996789f, 0.0234082f},
    {-0.544312f, -0.309435f, -0.779727f},  {-0.455358f, -0.415572f, 0.787368f},
    {-0.874586f, 0.483746f, 0.0330131f},   {0.245172f, -0.0838623f, 0.965846f},
    {0.382293f, -0.432813f, 0.81641f},     {-0.287735f, -0.905514f, 0.311853f},
    {-0.667704f, 0.704955f, -0.239186f},   {0.717885f, -0.464002f, -0.518983f},
    {0.976342f, -0.214895f, 0.0240053f},   {-0.0733096f, -0.921136f, 0.382276f},
    {-0.986284f, 0.151224f, -0.0661379f},  {-0.899319f, -0.429671f, 0.0812908f},
    {0.652102f, -0.724625f, 0.222893f},    {0.203761f, 0.458023f, -0.865272f},
    {-0.030396f, 0.698724f, -0.714745f},   {-0.460232f, 0.839138f, 0.289887f},
    {-0.0898602f, 0.837894f, 0.538386f},   {-0.731595f, 0.0793784f, 0.677102f},
    {-0.447236f, -0.788397f, 0.422386f},   {0.186481f, 0.645855f, -0.740335f},
    {-0.259006f, 0.935463f, 0.240467f},    {0.445839f, 0.819655f, -0.359712f},
    {0.349962f, 0.755022f, -0.554499f},    {-0.997078f, -0.0359577f, 0.0673977f},
    {-0.431163f, -0.147516f, -0.890133f},  {0.299648f, -0.63914f, 0.708316f},
    {0.397043f, 0.566526f, -0.722084f},    {-0.502489f, 0.438308f, -0.745246f},
    {0.0687235f, 0.354097f, 0.93268f},     {-0.0476651f, -0.462597f, 0.885286f},
    {-0.221934f, 0.900739f, -0.373383f},   {-0.956107f, -0.225676f, 0.186893f},
    {-0.187627f, 0.391487f, -0.900852f},   {-0.224209f, -0.315405f, 0.92209f},
    {-0.730807f, -0.537068f, 0.421283f},   {-0.0353135f, -0.816748f, 0.575913f},
    {-0.941391f, 0.176991f, -0.287153f},   {-0.154174f, 0.390458f, 0.90762f},
    {-0.283847f, 0.533842f, 0.796519f},    {-0.482737f, -0.850448f, 0.209052f},
    {-0.649175f, 0.477748f, 0.591886f},    {0.885373f, -0.405387f, -0.227543f},
    {-0.147261f, 0.181623f, -0.972279f},   {0.0959236f, -0.115847f, -0.988624f},
    {-0.89724f, -0.191348f, 0.397928f},    {0.903553f, -0.428461f, -0.00350461f},
    {0.849072f, -0.295807f, -0.437693f},   {0.65551f, 0.741754f, -0.141804f},
    {0.61598f, -0.178669f, 0.767232f},     {0.0112967f, 0.932256f, -0.361623f},
    {-0.793031f, 0.258012f, 0.551845f},    {0.421933f, 0.454311f, 0.784585f},
    {-0.319993f, 0.0401618f, -0.946568f},  {-0.81571f, 0.551307f, -0.175151f},
    {-0.377644f, 0.00322313f, 0.925945f},  {0.129759f, -0.666581f, -0.734052f},
    {0.601901f, -0.654237f, -0.457919f},   {-0.927463f, -0.0343576f, -0.372334f},
    {-0.438663f, -0.868301f, -0.231578f},  {-0.648845f, -0.749138f, -0.133387f},
    {0.507393f, -0.588294f, 0.629653f},    {0.726958f, 0.623665f, 0.287358f},
    {0.411159f, 0.367614f, -0.834151f},    {0.806333f, 0.585117f, -0.0864016f},
    {0.263935f, -0.880876f, 0.392932f},    {0.421546f, -0.201336f, 0.884174f},
    {-0.683198f, -0.569557f, -0.456996f},  {-0.117116f, -0.0406654f, -0.992285f},
    {-0.643679f, -0.109196f, -0.757465f},  {-0.561559f, -0.62989f, 0.536554f},
    {0.0628422f, 0.104677f, -0.992519f},   {0.480759f, -0.2867f, -0.828658f},
    {-0.228559f, -0.228965f, -0.946222f},  {-0.10194f, -0.65706f, -0.746914f},
    {0.0689193f, -0.678236f, 0.731605f},   {0.401019f, -0.754026f, 0.52022f},
    {-0.742141f, 0.547083f, -0.387203f},   {-0.00210603f, -0.796417f, -0.604745f},
    {0.296725f, -0.409909f, -0.862513f},   {-0.260932f, -0.798201f, 0.542945f},
    {-0.641628f, 0.742379f, 0.192838f},    {-0.186009f, -0.101514f, 0.97729f},
    {0.106711f, -0.962067f, 0.251079f},    {-0.743499f, 0.30988f, -0.592607f},
    {-0.795853f, -0.605066f, -0.0226607f}, {-0.828661f, -0.419471f, -0.370628f},
    {0.0847218f, -0.489815f, -0.8677f},    {-0.381405f, 0.788019f, -0.483276f},
    {0.282042f, -0.953394f, 0.107205f},    {0.530774f, 0.847413f, 0.0130696f},
    {0.0515397f, 0.922524f, 0.382484f},    {-0.631467f, -0.709046f, 0.313852f},
    {0.688248f, 0.517273f, 0.508668f},     {0.646689f, -0.333782f, -0.685845f},
    {-0.932528f, -0.247532f, -0.262906f},  {0.630609f, 0.68757f, -0.359973f},
    {0.577805f, -0.394189f, 0.714673f},    {-0.887833f, -0.437301f, -0.14325f},
    {0.690982f, 0.174003f, 0.701617f},     {-0.866701f, 0.0118182f, 0.498689f},
    {-0.482876f, 0.727143f, 0.487949f},    {-0.577567f, 0.682593f, -0.447752f},
    {0.373768f, 0.0982991f, 0.922299f},    {0.170744f, 0.964243f, -0.202687f},
    {0.993654f, -0.035791f, -0.106632f},   {0.587065f, 0.4143f, -0.695493f},
    {-0.396509f, 0.26509f, -0.878924f},    {-0.0866853f, 0.83553f, -0.542563f},
    {0.923193f, 0.133398f, -0.360443f},    {0.00379108f, -0.258618f, 0.965972f},
    {0.239144f, 0.245154f, -0.939526f},    {0.758731f, -0.555871f, 0.33961f},
    {0.295355f, 0.309513f, 0.903862f},     {0.0531222f, -0.91003f, -0.411124f},
    {0.270452f, 0.0229439f, -0.96246f},    {0.563634f, 0.0324352f, 0.825387f},
    {0.156326f, 0.147392f, 0.976646f},     {-0.0410141f, 0.981824f, 0.185309f},
    {-0.385562f, -0.576343f, -0.720535f},  {0.388281f, 0.904441f, 0.176702f},
    {0.945561f, -0.192859f, -0.262146f},   {0.844504f, 0.520193f, 0.127325f},
    {0.0330893f, 0.999121f, -0.0257505f},  {-0.592616f, -0.482475f, -0.644999f},
    {0.539471f, 0.631024f, -0.557476f},    {0.655851f, -0.027319f, -0.754396f},
    {0.274465f, 0.887659f, 0.369772f},     {-0.123419f, 0.975177f, -0.183842f},
    {-0.223429f, 0.708045f, 0.66989f},     {-0.908654f, 0.196302f, 0.368528f},
    {-0.95759f, -0.00863708f, 0.288005f},  {0.960535f, 0.030592f, 0.276472f},
    {-0.413146f, 0.907537f, 0.0754161f},   {-0.847992f, 0.350849f, -0.397259f},
    {0.614736f, 0.395841f, 0.68221f},      {-0.503504f, -0.666128f, -0.550234f},
    {-0.268833f, -0.738524f, -0.618314f},  {0.792737f, -0.60001f, -0.107502f},
    {-0.637582f, 0.508144f, -0.579032f},   {0.750105f, 0.282165f, -0.598101f},
    {-0.351199f, -0.392294f, -0.850155f},  {0.250126f, -0.960993f, -0.118025f},
    {-0.732341f, 0.680909f, -0.0063274f},  {-0.760674f, -0.141009f, 0.633634f},
    {0.222823f, -0.304012f, 0.926243f},    {0.209178f, 0.505671f, 0.836984f},
    {0.757914f, -0.56629f, -0.323857f},    {-0.782926f, -0.339196f, 0.52151f},
    {-0.462952f, 0.585565f, 0.665424f},    {0.61879f, 0.194119f, -0.761194f},
    {0.741388f, -0.276743f, 0.611357f},    {0.707571f, 0.702621f, 0.0752872f},
    {0.156562f, 0.819977f, 0.550569f},     {-0.793606f, 0.440216f, 0.42f},
    {0.234547f, 0.885309f, -0.401517f},    {0.132598f, 0.80115f, -0.58359f},
    {-0.377899f, -0.639179f, 0.669808f},   {-0.865993f, -0.396465f, 0.304748f},
    {-0.624815f, -0.44283f, 0.643046f},    {-0.485705f, 0.825614f, -0.287146f},
    {-0.971788f, 0.175535f, 0.157529f},    {-0.456027f, 0.392629f, 0.798675f},
    {-0.0104443f, 0.521623f, -0.853112f},  {-0.660575f, -0.74519f, 0.091282f},
    {-0.0157698f, -0.307475f, -0.951425f}, {-0.603467f, -0.250192f, 0.757121f},
    {0.506876f, 0.25006f, 0.824952f},      {0.255404f, 0.966794f, 0.00884498f},
    {0.466764f, -0.874228f, -0.133625f},   {0.475077f, -0.0682351f, -0.877295f},
    {-0.224967f, -0.938972f, -0.260233f},  {-0.377929f, -0.814757f, -0.439705f},
    {-0.305847f, 0.542333f, -0.782517f},   {0.26658f, -0.902905f, -0.337191f},
    {0.0275773f, 0.322158f, -0.946284f},   {0.0185422f, 0.716349f, 0.697496f},
    {-0.20483f, 0.978416f, 0.0273371f},    {-0.898276f, 0.373969f, 0.230752f},
    {-0.00909378f, 0.546594f, 0.837349f},  {0.6602f, -0.751089f, 0.000959236f},
    {0.855301f, -0.303056f, 0.420259f},    {0.797138f, 0.0623013f, -0.600574f},
    {0.48947f, -0.866813f, 0.0951509f},    {0.251142f, 0.674531f, 0.694216f},
    {-0.578422f, -0.737373f, -0.348867f},  {-0.254689f, -0.514807f, 0.818601f},
    {0.374972f, 0.761612f, 0.528529f},     {0.640303f, -0.734271f, -0.225517f},
    {-0.638076f, 0.285527f, 0.715075f},    {0.772956f, -0.15984f, -0.613995f},
    {0.798217f, -0.590628f, 0.118356f},    {-0.986276f, -0.0578337f, -0.154644f},
    {-0.312988f, -0.94549f, 0.0899272f},   {-0.497338f, 0.178325f, 0.849032f},
    {-0.101136f, -0.981014f, 0.165477f},   {-0.521688f, 0.0553434f, -0.851339f},
    {-0.786182f, -0.583814f, 0.202678f},   {-0.565191f, 0.821858f, -0.0714658f},
    {0.437895f, 0.152598f, -0.885981f},    {-0.92394f, 0.353436f, -0.14635f},
    {0.212189f, -0.815162f, -0.538969f},   {-0.859262f, 0.143405f, -0.491024f},
    {0.991353f, 0.112814f, 0.0670273f},    {0.0337884f, -0.979891f, -0.196654f},
};

// The gradient table padded to four floats a row, so that four rows load as
// vectors and transpose into the x, y and z of four lanes.
struct PaddedGradients {
    alignas(16) float row[256][4] = {};
    constexpr PaddedGradients() {
        for (int i = 0; i < 256; ++i) {
            row[i][0] = kGradients[i].x;
            row[i][1] = kGradients[i].y;
            row[i][2] = kGradients[i].z;
        }
    }
};
constexpr PaddedGradients kPaddedGradients;

// Wraps a scaled coordinate into the int32-safe range the way libnoise
// does. fmodf is exact, and for a float32 input 2r - 2^30 is representable,
// so this loses nothing.
inline float makeInt32Range(float n) {
    if (n >= kTwoPow30) {
        return 2.0f * std::fmod(n, kTwoPow30) - kTwoPow30;
    }
    if (n <= -kTwoPow30) {
        return 2.0f * std::fmod(n, kTwoPow30) + kTwoPow30;
    }
    return n;
}

// Lower lattice corner of v and v's offset from it, in 0 .. 1. As in
// libnoise, 0 and negative integers belong to the cell below (offset 1).
// The offset is taken from the fractional part rather than from v minus the
// corner, because beyond 2^24 the corner itself may not be a float32.
inline std::int32_t lowerCorner(float v, float& offset) {
    const std::int32_t t = static_cast<std::int32_t>(v);
    const float fraction = v - std::trunc(v);
    if (v > 0.0f) {
        offset = fraction;
        return t;
    }
    offset = fraction + 1.0f;
    return t - 1;
}

inline float sCurve3(float a) {
    return a * a * (3.0f - 2.0f * a);
}

inline float linearInterp(float n0, float n1, float a) {
    return ((1.0f - a) * n0) + (a * n1);
}

// Gradient noise of lattice corner (ix, iy, iz) at offsets (dx, dy, dz)
// from it.
inline float gradientNoise(float dx, float dy, float dz, std::int32_t ix, std::int32_t iy,
                           std::int32_t iz, std::uint32_t seed) {
    std::uint32_t h = kHashX * static_cast<std::uint32_t>(ix) +
                      kHashY * static_cast<std::uint32_t>(iy) +
                      kHashZ * static_cast<std::uint32_t>(iz) + kHashSeed * seed;
    h ^= h >> kHashShift;
    const Gradient& g = kGradients[h & 0xffu];
    return ((g.x * dx) + (g.y * dy) + (g.z * dz)) * kGradientScale;
}

// Gradient-coherent noise, standard quality: the eight corner values of the
// cell interpolated with the cubic S-curve, x first, then y, then z.
// Coordinates are within +-2^30.
float gradientCoherentNoise(float x, float y, float z, std::uint32_t seed) {
    float dx0, dy0, dz0;
    const std::int32_t x0 = lowerCorner(x, dx0);
    const std::int32_t y0 = lowerCorner(y, dy0);
    const std::int32_t z0 = lowerCorner(z, dz0);
    const std::int32_t x1 = x0 + 1, y1 = y0 + 1, z1 = z0 + 1;
    const float dx1 = dx0 - 1.0f, dy1 = dy0 - 1.0f, dz1 = dz0 - 1.0f;
    const float xs = sCurve3(dx0);
    const float ys = sCurve3(dy0);
    const float zs = sCurve3(dz0);

    float n0 = gradientNoise(dx0, dy0, dz0, x0, y0, z0, seed);
    float n1 = gradientNoise(dx1, dy0, dz0, x1, y0, z0, seed);
    float ix0 = linearInterp(n0, n1, xs);
    n0 = gradientNoise(dx0, dy1, dz0, x0, y1, z0, seed);
    n1 = gradientNoise(dx1, dy1, dz0, x1, y1, z0, seed);
    float ix1 = linearInterp(n0, n1, xs);
    const float iy0 = linearInterp(ix0, ix1, ys);
    n0 = gradientNoise(dx0, dy0, dz1, x0, y0, z1, seed);
    n1 = gradientNoise(dx1, dy0, dz1, x1, y0, z1, seed);
    ix0 = linearInterp(n0, n1, xs);
    n0 = gradientNoise(dx0, dy1, dz1, x0, y1, z1, seed);
    n1 = gradientNoise(dx1, dy1, dz1, x1, y1, z1, seed);
    ix1 = linearInterp(n0, n1, xs);
    const float iy1 = linearInterp(ix0, ix1, ys);
    return linearInterp(iy0, iy1, zs);
}

// Four lanes of the functions above (baseline SSE2). Single-precision SSE
// arithmetic rounds exactly as the scalar code's, and each lane takes the
// same operations in the same order.

inline __m128 select4(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// makeInt32Range of four values. A lane at or beyond 2^30 (or NaN) needs
// fmodf: rare, so those values go through the scalar function.
inline __m128 makeInt32Range4(__m128 n) {
    const __m128 magnitude = _mm_and_ps(n, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    if (_mm_movemask_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(kTwoPow30))) == 0xf) {
        return n;
    }
    alignas(16) float v[4];
    _mm_store_ps(v, n);
    for (float& lane : v) {
        lane = makeInt32Range(lane);
    }
    return _mm_load_ps(v);
}

// lowerCorner of four values within +-2^30 (as makeInt32Range leaves them).
// There the truncated int converts back to float exactly, so it stands in for
// std::trunc; it differs only in the sign of a zero, which the offset's
// fraction + 1 or the difference from a positive v never shows.
inline __m128i lowerCorner4(__m128 v, __m128& offset) {
    const __m128i t = _mm_cvttps_epi32(v);
    const __m128 fraction = _mm_sub_ps(v, _mm_cvtepi32_ps(t));
    const __m128 positive = _mm_cmpgt_ps(v, _mm_setzero_ps());
    offset = select4(positive, fraction, _mm_add_ps(fraction, _mm_set1_ps(1.0f)));
    // t - 1 where v is not positive: the mask's complement is -1 there.
    return _mm_add_epi32(t, _mm_xor_si128(_mm_castps_si128(positive), _mm_set1_epi32(-1)));
}

// Low 32 bits of a times k in each lane (SSE2 has no 32-bit multiply).
inline __m128i multiplyLow(__m128i a, std::uint32_t k) {
    const __m128i factor = _mm_set1_epi32(static_cast<std::int32_t>(k));
    const __m128i even = _mm_mul_epu32(a, factor);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), factor);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline __m128 sCurve3x4(__m128 a) {
    return _mm_mul_ps(_mm_mul_ps(a, a),
                      _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), a)));
}

inline __m128 linearInterp4(__m128 n0, __m128 n1, __m128 a) {
    return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), a), n0), _mm_mul_ps(a, n1));
}

// gradientNoise of four lanes. The hash is a sum of the per-axis products,
// which wrap the same in any order; the lattice parts are taken apart so that
// the eight corners need only additions.
inline __m128 gradientNoise4(__m128 dx, __m128 dy, __m128 dz, __m128i hash) {
    hash = _mm_xor_si128(hash, _mm_srli_epi32(hash, kHashShift));
    alignas(16) std::int32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_and_si128(hash, _mm_set1_epi32(0xff)));
    __m128 gx = _mm_load_ps(kPaddedGradients.row[index[0]]);
    __m128 gy = _mm_load_ps(kPaddedGradients.row[index[1]]);
    __m128 gz = _mm_load_ps(kPaddedGradients.row[index[2]]);
    __m128 unused = _mm_load_ps(kPaddedGradients.row[index[3]]);
    _MM_TRANSPOSE4_PS(gx, gy, gz, unused);
    const __m128 dot =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(gx, dx), _mm_mul_ps(gy, dy)), _mm_mul_ps(gz, dz));
    return _mm_mul_ps(dot, _mm_set1_ps(kGradientScale));
}

__m128 gradientCoherentNoise4(__m128 x, __m128 y, __m128 z, std::uint32_t seed) {
    __m128 dx0, dy0, dz0;
    const __m128i x0 = lowerCorner4(x, dx0);
    const __m128i y0 = lowerCorner4(y, dy0);
    const __m128i z0 = lowerCorner4(z, dz0);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 dx1 = _mm_sub_ps(dx0, one), dy1 = _mm_sub_ps(dy0, one), dz1 = _mm_sub_ps(dz0, one);
    const __m128 xs = sCurve3x4(dx0);
    const __m128 ys = sCurve3x4(dy0);
    const __m128 zs = sCurve3x4(dz0);
    // kHashX (x0 + 1) is kHashX x0 + kHashX, and so on.
    const __m128i hx0 = multiplyLow(x0, kHashX);
    const __m128i hx1 = _mm_add_epi32(hx0, _mm_set1_epi32(static_cast<std::int32_t>(kHashX)));
    const __m128i hy0 = multiplyLow(y0, kHashY);
    const __m128i hy1 = _mm_add_epi32(hy0, _mm_set1_epi32(static_cast<std::int32_t>(kHashY)));
    const __m128i hz0 = _mm_add_epi32(multiplyLow(z0, kHashZ),
                                      _mm_set1_epi32(static_cast<std::int32_t>(kHashSeed * seed)));
    const __m128i hz1 = _mm_add_epi32(hz0, _mm_set1_epi32(static_cast<std::int32_t>(kHashZ)));
    auto corner = [](__m128i hx, __m128i hy, __m128i hz) {
        return _mm_add_epi32(_mm_add_epi32(hx, hy), hz);
    };

    __m128 n0 = gradientNoise4(dx0, dy0, dz0, corner(hx0, hy0, hz0));
    __m128 n1 = gradientNoise4(dx1, dy0, dz0, corner(hx1, hy0, hz0));
    __m128 ix0 = linearInterp4(n0, n1, xs);
    n0 = gradientNoise4(dx0, dy1, dz0, corner(hx0, hy1, hz0));
    n1 = gradientNoise4(dx1, dy1, dz0, corner(hx1, hy1, hz0));
    __m128 ix1 = linearInterp4(n0, n1, xs);
    const __m128 iy0 = linearInterp4(ix0, ix1, ys);
    n0 = gradientNoise4(dx0, dy0, dz1, corner(hx0, hy0, hz1));
    n1 = gradientNoise4(dx1, dy0, dz1, corner(hx1, hy0, hz1));
    ix0 = linearInterp4(n0, n1, xs);
    n0 = gradientNoise4(dx0, dy1, dz1, corner(hx0, hy1, hz1));
    n1 = gradientNoise4(dx1, dy1, dz1, corner(hx1, hy1, hz1));
    ix1 = linearInterp4(n0, n1, xs);
    const __m128 iy1 = linearInterp4(ix0, ix1, ys);
    return linearInterp4(iy0, iy1, zs);
}

// std::clamp(v, lo, hi) lane by lane: lo if v < lo, else hi if hi < v, else
// v (so NaN and -0 pass unchanged, as there).
inline __m128 clamp4(__m128 v, __m128 lo, __m128 hi) {
    return select4(_mm_cmplt_ps(v, lo), lo, select4(_mm_cmplt_ps(hi, v), hi, v));
}

} // namespace

RidgedGenerator::RidgedGenerator(std::uint32_t seed, std::int32_t octaveCount)
    : octaveCount_(std::clamp(octaveCount, std::int32_t{0}, kMaxOctaves)) {
    float frequency = 1.0f;
    float weight = 1.0f;
    for (std::int32_t i = 0; i < octaveCount_; ++i) {
        // Unsigned addition wraps, as libnoise's int seed does in practice.
        octaves_[i] = {(seed + static_cast<std::uint32_t>(i)) & 0x7fffffffu, frequency, weight};
        frequency *= 2.0f;
        weight *= 0.5f;
    }
}

// Musgrave's ridged multifractal: each octave folds the noise into a ridge,
// (1 - |n|)^2, and weights it by the previous octave's signal, so detail
// gathers along the ridges.
float RidgedGenerator::ridged(float x, float y, float z) const {
    float value = 0.0f;
    float weight = 1.0f;
    for (std::int32_t i = 0; i < octaveCount_; ++i) {
        const Octave& octave = octaves_[i];
        const float nx = makeInt32Range(x * octave.frequency);
        const float ny = makeInt32Range(y * octave.frequency);
        const float nz = makeInt32Range(z * octave.frequency);
        if (std::isnan(nx) || std::isnan(ny) || std::isnan(nz)) {
            // NaN, or a coordinate that overflowed: no lattice cell to take.
            return std::numeric_limits<float>::quiet_NaN();
        }
        float signal = gradientCoherentNoise(nx, ny, nz, octave.seed);
        signal = std::fabs(signal);
        signal = kOffset - signal;
        signal *= signal;
        signal *= weight;
        weight = signal * kGain;
        weight = std::clamp(weight, 0.0f, 1.0f);
        value += signal * octave.spectralWeight;
    }
    return (value * kOutputScale) - kOutputBias;
}

void RidgedGenerator::ridged4(const NoisePoints4& p, float (&out)[4]) const {
    __m128 x = _mm_loadu_ps(p.x);
    __m128 y = _mm_loadu_ps(p.y);
    __m128 z = _mm_loadu_ps(p.z);
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 value = zero;
    __m128 weight = one;
    // Lanes that met a NaN coordinate: their result is NaN whatever follows,
    // and from then on they work on 0 so as to take no slow path.
    __m128 finished = zero;
    for (std::int32_t i = 0; i < octaveCount_; ++i) {
        const Octave& octave = octaves_[i];
        const __m128 frequency = _mm_set1_ps(octave.frequency);
        __m128 nx = makeInt32Range4(_mm_mul_ps(x, frequency));
        __m128 ny = makeInt32Range4(_mm_mul_ps(y, frequency));
        __m128 nz = makeInt32Range4(_mm_mul_ps(z, frequency));
        const __m128 nan = _mm_or_ps(_mm_or_ps(_mm_cmpunord_ps(nx, nx), _mm_cmpunord_ps(ny, ny)),
                                     _mm_cmpunord_ps(nz, nz));
        if (_mm_movemask_ps(nan) != 0) {
            finished = _mm_or_ps(finished, nan);
            if (_mm_movemask_ps(finished) == 0xf) {
                break;
            }
            x = _mm_andnot_ps(finished, x);
            y = _mm_andnot_ps(finished, y);
            z = _mm_andnot_ps(finished, z);
            nx = _mm_andnot_ps(finished, nx);
            ny = _mm_andnot_ps(finished, ny);
            nz = _mm_andnot_ps(finished, nz);
        }
        __m128 signal = gradientCoherentNoise4(nx, ny, nz, octave.seed);
        signal = _mm_and_ps(signal, magnitudeMask);
        signal = _mm_sub_ps(_mm_set1_ps(kOffset), signal);
        signal = _mm_mul_ps(signal, signal);
        signal = _mm_mul_ps(signal, weight);
        weight = _mm_mul_ps(signal, _mm_set1_ps(kGain));
        weight = clamp4(weight, zero, one);
        value = _mm_add_ps(value, _mm_mul_ps(signal, _mm_set1_ps(octave.spectralWeight)));
    }
    const __m128 result =
        _mm_sub_ps(_mm_mul_ps(value, _mm_set1_ps(kOutputScale)), _mm_set1_ps(kOutputBias));
    _mm_storeu_ps(out,
                  select4(finished, _mm_set1_ps(std::numeric_limits<float>::quiet_NaN()), result));
}

} // namespace kelix
