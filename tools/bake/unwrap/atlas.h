// Lightmap atlas: one chart per surface chart (for the town's scene, per face), packed at a uniform texel density.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/surface.h"

namespace orsk::bake {

struct Chart {
    int index = 0;  // which chart this is: its SurfaceChart
    // Texels that carry the face: x .. x + w - 1, y .. y + h - 1.
    int x = 0, y = 0, w = 0, h = 0;
    // The box round the chart's allocation: content plus padding. Charts' boxes may overlap
    // where one sits in the hollow of another; their allocations never do.
    int rx = 0, ry = 0, rw = 0, rh = 0;
    // Which texels of the box are the chart's, row by row (rw x rh); empty when all of them are.
    std::vector<uint8_t> mask;
    // Chart coords (SurfaceTriangle::chartUv, or a face's local (u, v)) of texel (x, y)'s centre
    // and texels per unit.
    float u0 = 0, v0 = 0, du = 1, dv = 1;
    // Chart coords are first turned by this angle (cosine, sine) about their origin, so a chart
    // lying slant in its own coords packs upright; u0, v0 are in the turned coords.
    float cosine = 1, sine = 0;
    // Quarter turns anticlockwise, 0 to 3: turned once, chart u runs along the atlas's y and chart
    // v against its x; twice, both run backwards. A turn keeps every triangle's winding.
    int turns = 0;

    // Atlas position in texels (texel centres at +0.5) of a chart point; divided by the atlas
    // size it is the point's lightmap coordinate.
    Vec2 texel(Vec2 local) const {
        const Vec2 p{cosine * local.x - sine * local.y, sine * local.x + cosine * local.y};
        const float a = (p.x - u0) * du, b = (p.y - v0) * dv;
        const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
        switch (turns & 3) {
        case 1: return {cx - b, cy + a};
        case 2: return {cx - a, cy - b};
        case 3: return {cx + b, cy - a};
        default: return {cx + a, cy + b};
        }
    }
    // Chart point at the centre of texel (tx, ty).
    Vec2 local(int tx, int ty) const {
        const float a = static_cast<float>(tx - x), b = static_cast<float>(ty - y);
        Vec2 p;
        switch (turns & 3) {
        case 1: p = {u0 + b / du, v0 - a / dv}; break;
        case 2: p = {u0 - a / du, v0 - b / dv}; break;
        case 3: p = {u0 - b / du, v0 + a / dv}; break;
        default: p = {u0 + a / du, v0 + b / dv}; break;
        }
        return {cosine * p.x + sine * p.y, cosine * p.y - sine * p.x};
    }
    // Whether atlas texel (tx, ty) is the chart's: its content or its padding.
    bool owns(int tx, int ty) const {
        if (tx < rx || ty < ry || tx >= rx + rw || ty >= ry + rh) return false;
        return mask.empty() || mask[static_cast<size_t>(ty - ry) * static_cast<size_t>(rw) + static_cast<size_t>(tx - rx)] != 0;
    }
};

struct Atlas {
    int size = 0;
    int padding = 0;
    float density = 0;  // texels per world unit
    std::vector<Chart> charts;  // indexed like the surface charts (or faces)
};

// Packs every chart of the surfaces into a size x size atlas at the largest uniform density that
// fits (or at `density` texels per unit when that is above 0, if it fits): each chart drawn on the
// texel grid at its real outline (a small one at its box), grown by `padding` texels, and placed,
// turned (never mirrored), where that outline meets no other's, so small charts fill the hollows
// of large ones. Two charts' texels are
// then at least 2 * padding + 1 apart. Throws std::runtime_error if the charts do not fit. Packs on
// up to `threads` threads; the atlas is the same for any count.
Atlas packAtlas(const Surfaces& surfaces, int size, int padding = 2, int threads = 1, float density = 0);


}  // namespace orsk::bake
