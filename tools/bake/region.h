// The part of a texel's square that its chart's triangles cover, and sample points spread over it.
#pragma once

#include <cstdint>
#include <vector>

#include "atlas.h"
#include "surface.h"

namespace orsk::bake {

// A point on the surfaces where a texel takes lighting samples.
struct SurfacePoint {
    Vec3 position;
    Vec3 normal;     // shading normal, unit
    Vec3 geometric;  // the triangle's outward normal, unit
    int triangle = 0;
};

// One chart's triangles in atlas texel space, with the triangles that touch each texel, so a
// texel's footprint is clipped against only those.
class ChartCoverage {
public:
    ChartCoverage(const Surfaces& surfaces, const Atlas& atlas, const std::vector<int>& triangles, int chart);

    // Clips texel (x, y)'s square to the chart's triangles, minus its unlit rectangles; false if
    // nothing of it is covered (dilation fills it later).
    bool footprint(int x, int y, struct Footprint& out) const;

private:
    const Surfaces& surfaces_;
    const Atlas& atlas_;
    int chart_;
    std::vector<uint32_t> start_;   // per texel of the chart's content, into triangles_
    std::vector<int> triangles_;
};

// A texel's covered area as convex pieces, each on one triangle.
//
// Part of a texel may lie on the far side of a wall that stands on its surface (the ground runs on
// under a house); samples there would bring that side's light in. The light passes look from the
// anchor to the middles of GuardCells x GuardCells cells of the square; where one is hidden
// (`open` is not all ones), every sample is checked against the anchor and taken at the anchor if
// hidden.
struct Footprint {
    static constexpr int GuardCells = 4;
    struct Piece {
        int triangle;
        float area;
        int first, count;  // corners in `corners`, atlas texel space
    };
    std::vector<Piece> pieces;
    std::vector<Vec2> corners;
    float area = 0;
    int x = 0, y = 0;              // the texel
    Vec2 anchorAt;                 // atlas point: the texel's centre if covered, else the largest piece's centroid
    int anchorPiece = 0;
    uint16_t open = 0xffff;        // bit cy * GuardCells + cx: the anchor sees the middle of cell (cx, cy)

    // The piece holding an atlas point, or -1.
    int pieceAt(Vec2 point) const;
    // The surface point at an atlas point of piece `piece` (clamped onto its triangle).
    SurfacePoint at(const Surfaces& surfaces, const Chart& chart, int piece, Vec2 point) const;
    SurfacePoint anchor(const Surfaces& surfaces, const Chart& chart) const {
        return at(surfaces, chart, anchorPiece, anchorAt);
    }

    // A point spread uniformly over the covered area from two numbers in [0, 1), mapped onto
    // its triangle.
    SurfacePoint sample(const Surfaces& surfaces, const Chart& chart, float u1, float u2) const;
};

// The outward geometric normal of a triangle wound clockwise seen from outside.
Vec3 outwardNormal(const SurfaceTriangle& triangle);

// A point of a triangle from Embree's barycentrics (weights 1 - u - v, u, v).
SurfacePoint pointOn(const Surfaces& surfaces, int triangle, float u, float v);

}  // namespace orsk::bake
