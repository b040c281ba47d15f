// Where evenly lit triangles (ground far out) read the lightmap.
//
// The viewer picks a mip level from how fast a triangle's lightmap coordinates change from one
// pixel to the next. Give all three corners of a triangle one coordinate and it should read the
// finest level; yet where the far plane cuts a large triangle, rounding in the rasteriser's set-up
// makes a constant coordinate seem to change fast, and the row of ground at the horizon reads a
// coarse level, the atlas's mean (a dark line). A coordinate that is a power of two (or zero) is
// exempt: its products with the set-up's values round exactly as the values do. So evenly lit
// triangles read the lightmap at such a point whose four texels no chart owns, painted with their
// light.
#pragma once

#include <cstdint>
#include <vector>

#include "base/vecmath.h"
#include "unwrap/atlas.h"

namespace orsk::bake {

struct EvenLight {
    bool found = false;  // a free corner at powers of two
    Vec2 uv;             // lightmap coordinates: each 0 or a power of two, either sign, when found
};

// Finds a point (u, v) of the size x size lightmap, each of u and v 0 or +-2^-k (at a texel corner),
// whose four texels round it (across the edges, as the viewer repeats the lightmap) no chart of
// `atlas` owns; paints them `rgb` in `lightmapRgb` (row 0 = v 0) and gives the point. Nothing when
// every such point touches a chart. A point found before (`taken`) keeps its texels: a second light
// read this way (the black of triangles in no chart) gets a corner of its own.
EvenLight placeEvenLight(std::vector<uint8_t>& lightmapRgb, const Atlas& atlas, const uint8_t (&rgb)[3],
                         const EvenLight& taken = {});

}  // namespace orsk::bake
