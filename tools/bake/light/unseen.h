// Triangles no eye can see: under the ground, inside a closed solid, pressed against another face.
// They get no lightmap texels, which the faces the eye does see then have.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/vecmath.h"

namespace orsk::bake {

// What the finder looks at. Preconditions: every triangle is one-sided, wound clockwise seen from
// its front, and the back of one is inside a solid (a surface seen from both sides comes as two
// triangles a hair apart, one facing each way; closed solids are wound outward); the ground, if
// any, is a plane at `ground` facing up, among `triangles`, and the eye stays above it.
struct UnseenQuery {
    std::vector<std::array<Vec3, 3>> triangles;  // world units; every one blocks the eye
    std::vector<uint8_t> candidate;              // which to test (empty: all)
    std::optional<float> ground;                 // the ground's height
};

// The room the eye needs in front of a face, against the candidates' largest side: a face closer
// than this to another (a box's bottom 0.04 over the ground, walls back to back) is pressed against it.
inline constexpr float UnseenClearance = 4e-4f;

// Per triangle, 1 where no part of it can be seen: a triangle is unseen only if every one of its
// sample points (spread over the whole of it) is, and a point only if no ray from its front
// reaches open space (past the back of no surface, at least the clearance off its plane, above the
// ground). Conservative: a narrow opening the rays miss keeps a face. The same for any thread
// count; about linear in the triangles (one ray tree, a bounded number of rays a triangle).
std::vector<uint8_t> findUnseen(const UnseenQuery& query, int threads);

}  // namespace orsk::bake
