// As-rigid-as-possible flattening: a chart's map into the plane made as near a rotation of each
// triangle as least squares allows, from a start such as the conformal map. The conformal map keeps
// angles and lets area spread over a curved chart; this spreads the error over both, so a more
// curved chart stays within the charts' stretch bound.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace orsk::bake {

struct RigidTriangle {
    std::array<uint32_t, 3> corner;  // indices into the map's corners
    // Corners 1 and 2 in the triangle's own plane, corner 0 at the origin: x1, y1, x2, y2. The map
    // keeps this winding.
    std::array<double, 4> own;
};

// Improves `uv` (a point per corner, the start) by `steps` rounds of fitting each triangle's best
// rotation and solving for the corners that follow them best, weighted by area. False, uv as it
// was, if the system cannot be solved or gives a point that is not finite.
bool rigidMap(const std::vector<RigidTriangle>& triangles, std::vector<std::array<double, 2>>& uv, int steps);

}  // namespace orsk::bake
