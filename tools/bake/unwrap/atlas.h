// Lightmap atlas: one chart per surface chart (for the town, per face), packed at a uniform texel density.
#pragma once

#include <string>
#include <vector>

#include "base/surface.h"

namespace orsk::bake {

struct Chart {
    int index = 0;  // which chart this is: its SurfaceChart, or for a Scene its face
    // Texels that carry the face: x .. x + w - 1, y .. y + h - 1.
    int x = 0, y = 0, w = 0, h = 0;
    // The chart's whole allocation: content plus padding, 4-texel aligned so
    // no compressed 4x4 block mixes two charts.
    int rx = 0, ry = 0, rw = 0, rh = 0;
    // Chart coords (SurfaceTriangle::chartUv, or a face's local (u, v)) of texel (x, y)'s centre
    // and texels per unit.
    float u0 = 0, v0 = 0, du = 1, dv = 1;

    // Atlas position in texels (texel centres at +0.5) of a chart point; divided by the atlas
    // size it is the point's lightmap coordinate.
    Vec2 texel(Vec2 local) const {
        return {static_cast<float>(x) + 0.5f + (local.x - u0) * du,
                static_cast<float>(y) + 0.5f + (local.y - v0) * dv};
    }
    // Chart point at the centre of texel (tx, ty).
    Vec2 local(int tx, int ty) const {
        return {u0 + static_cast<float>(tx - x) / du, v0 + static_cast<float>(ty - y) / dv};
    }
};

struct Atlas {
    int size = 0;
    int padding = 0;
    float density = 0;  // texels per world unit
    std::vector<Chart> charts;  // indexed like the surface charts (or faces)
};

// Packs every chart of the surfaces into a size x size atlas, sized from its chartUv extent at the
// largest uniform density that fits, on 4x4 block boundaries with `padding` texels round each.
// Throws std::runtime_error if even a tiny density does not fit. Packs on up to `threads`
// threads; the atlas is the same for any count.
Atlas packAtlas(const Surfaces& surfaces, int size, int padding = 2, int threads = 1);


}  // namespace orsk::bake
