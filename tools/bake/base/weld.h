// Corners at the very same place taken as one vertex, so that triangles find what they share.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/vecmath.h"

namespace orsk::bake {

// An open-addressed hash table's slot count for up to `entries` entries, as a power of two.
inline int hashBits(size_t entries) { return std::bit_width(std::max<size_t>(2 * entries, 16) - 1); }

// Three words mixed into one (splitmix64's finaliser on each in turn).
inline uint64_t hashOf(uint64_t a, uint64_t b, uint64_t c) {
    uint64_t h = 0;
    for (uint64_t word : {a, b, c}) {
        h = (h ^ word) + 0x9E3779B97F4A7C15ull;
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        h ^= h >> 31;
    }
    return h;
}

// A position's bits, the same for either sign of zero.
inline std::array<uint32_t, 3> placeOf(Vec3 p) {
    return {std::bit_cast<uint32_t>(p.x + 0.0f), std::bit_cast<uint32_t>(p.y + 0.0f), std::bit_cast<uint32_t>(p.z + 0.0f)};
}

// The vertex of each corner of `triangles` (corner 3t + k is triangles[t].position[k]): corners at
// the very same place (either sign of zero) share one, numbered as they first appear. Each
// vertex's first corner goes into `firstCorner`.
template <class Triangle>
std::vector<uint32_t> weldSamePlaces(const std::vector<Triangle>& triangles, std::vector<uint32_t>& firstCorner) {
    constexpr uint32_t Empty = ~0u;
    const size_t corners = triangles.size() * 3;
    auto bitsOf = [&](size_t corner) { return placeOf(triangles[corner / 3].position[corner % 3]); };
    const int bits = hashBits(corners);
    std::vector<uint32_t> table(size_t{1} << bits, Empty);  // a corner at each place
    const size_t mask = table.size() - 1;
    std::vector<uint32_t> vertex(corners);
    firstCorner.clear();
    for (size_t corner = 0; corner < corners; ++corner) {
        const std::array<uint32_t, 3> key = bitsOf(corner);
        for (size_t slot = static_cast<size_t>(hashOf(key[0], key[1], key[2]) >> (64 - bits));; slot = (slot + 1) & mask) {
            if (table[slot] == Empty) {
                table[slot] = static_cast<uint32_t>(corner);
                vertex[corner] = static_cast<uint32_t>(firstCorner.size());
                firstCorner.push_back(static_cast<uint32_t>(corner));
                break;
            }
            if (bitsOf(table[slot]) == key) {
                vertex[corner] = vertex[table[slot]];
                break;
            }
        }
    }
    return vertex;
}

}  // namespace orsk::bake
