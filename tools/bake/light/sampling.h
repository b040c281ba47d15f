// Random streams and sample patterns for the baker's rays.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/vecmath.h"

namespace orsk::bake {

// splitmix64: a small, good stream generator keyed by (seed, texel).
struct RandomStream {
    uint64_t state;
    RandomStream(uint64_t seed, uint64_t index)
        : state(seed * 0x9e3779b97f4a7c15ull + index * 0xbf58476d1ce4e5b9ull + 1) {}
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // In [0, 1), 24 bits of it.
    float uniform() { return static_cast<float>(next() >> 40) / static_cast<float>(1ull << 24); }
};

// The bits of i mirrored behind the binary point: the base-2 van der Corput sequence.
inline float radicalInverse(uint32_t i) {
    i = (i << 16) | (i >> 16);
    i = ((i & 0x55555555u) << 1) | ((i & 0xaaaaaaaau) >> 1);
    i = ((i & 0x33333333u) << 2) | ((i & 0xccccccccu) >> 2);
    i = ((i & 0x0f0f0f0fu) << 4) | ((i & 0xf0f0f0f0u) >> 4);
    i = ((i & 0x00ff00ffu) << 8) | ((i & 0xff00ff00u) >> 8);
    return static_cast<float>(i) * 2.3283064365386963e-10f;
}

// The second dimension of the Sobol sequence: with radicalInverse as the first, every prefix of
// (radicalInverse(i), sobolSecond(i)) spreads evenly over the unit square, so a texel whose bounce
// replays only its first rays still sees its whole hemisphere.
inline float sobolSecond(uint32_t i) {
    uint32_t result = 0;
    for (uint32_t direction = 1u << 31; i; i >>= 1, direction ^= direction >> 1)
        if (i & 1) result ^= direction;
    return static_cast<float>(result) * 2.3283064365386963e-10f;
}

// A point of the unit square onto the unit disc, keeping strata whole (Shirley and Chiu's
// concentric map), so a stratified pattern over the square stays stratified over the disc.
inline Vec2 concentricDisc(float u1, float u2) {
    const float a = 2 * u1 - 1, b = 2 * u2 - 1;
    if (a == 0 && b == 0) return {0, 0};
    constexpr float QuarterPi = 0.785398163f;
    if (std::fabs(a) > std::fabs(b)) return {a * std::cos(QuarterPi * b / a), a * std::sin(QuarterPi * b / a)};
    return {b * std::sin(QuarterPi * a / b), b * std::cos(QuarterPi * a / b)};
}

// Two unit vectors that make an orthonormal frame with the unit vector `axis`.
inline void basis(Vec3 axis, Vec3& tangent, Vec3& bitangent) {
    tangent = normalize(std::fabs(axis.y) < 0.9f ? cross(axis, Vec3{0, 1, 0}) : cross(axis, Vec3{1, 0, 0}));
    bitangent = cross(axis, tangent);
}

}  // namespace orsk::bake
