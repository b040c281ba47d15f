// Lightmap atlas: one chart per face, packed at a uniform texel density.
#pragma once

#include <string>
#include <vector>

#include "scene.h"

namespace orsk::bake {

struct Chart {
    int face = 0;
    // Texels that carry the face: x .. x + w - 1, y .. y + h - 1.
    int x = 0, y = 0, w = 0, h = 0;
    // The chart's whole allocation: content plus padding, 4-texel aligned so
    // no compressed 4x4 block mixes two charts.
    int rx = 0, ry = 0, rw = 0, rh = 0;
    // Local face coords of texel (x, y)'s centre and texels per unit.
    float u0 = 0, v0 = 0, du = 1, dv = 1;

    // Atlas position in texels (texel centres at +0.5) of a local face point.
    Vec2 texel(Vec2 local) const {
        return {static_cast<float>(x) + 0.5f + (local.x - u0) * du,
                static_cast<float>(y) + 0.5f + (local.y - v0) * dv};
    }
    // Local face point at the centre of texel (tx, ty).
    Vec2 local(int tx, int ty) const {
        return {u0 + static_cast<float>(tx - x) / du, v0 + static_cast<float>(ty - y) / dv};
    }
};

struct Atlas {
    int size = 0;
    int padding = 0;
    float density = 0;  // texels per world unit
    std::vector<Chart> charts;  // indexed by face
};

// Packs every face of the scene into a size x size atlas, choosing the
// largest density that fits. Throws std::runtime_error if even a tiny
// density does not fit. Packs on up to `threads` threads; the atlas is the
// same for any count.
Atlas packAtlas(const Scene& scene, int size, int padding = 2, int threads = 1);

}  // namespace orsk::bake
