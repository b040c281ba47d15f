// The scene's faces as one flat triangle mesh, the way the viewer draws them.
#pragma once

#include <vector>

#include "town/scene.h"

namespace orsk::bake {

// Flat triangle list, three vertices per triangle, grouped by base slot.
struct Mesh {
    std::vector<Vec3> pos;
    std::vector<int> face;    // per triangle
};

// Turns the faces into triangles: closes T-junctions between neighbouring
// polygons, winds every triangle clockwise seen from outside and orders
// triangles by base slot. The same mesh for any number of threads.
Mesh triangulate(const Scene& scene, int threads = 1);

}  // namespace orsk::bake
