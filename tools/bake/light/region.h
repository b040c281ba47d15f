// The part of a texel's square that its chart's triangles cover, and sample points spread over it.
#pragma once

#include <cstdint>
#include <vector>

#include "unwrap/atlas.h"
#include "base/surface.h"

namespace orsk::bake {

// A point on the surfaces where a texel takes lighting samples.
struct SurfacePoint {
    Vec3 position;
    Vec3 normal;     // shading normal, unit
    Vec3 geometric;  // the triangle's outward normal, unit
    int triangle = 0;
};

// A texel's covered area as convex pieces, each on one triangle. Samples are spread over all of
// it, as an outside renderer's bake spreads them over the texel: a texel that a wall stands across
// sees some of each side.
struct Footprint {
    // Side of the square round the texel's middle that samples are spread over, in texels.
    static constexpr float SampleSpread = 0.5f;
    // How far, in texels, the point that settles a middle lying on a triangle's edge is off it.
    static constexpr float TieNudge = 0.001f;
    struct Piece {
        int triangle;
        float area;
        int first, count;  // corners in `corners`, atlas texel space
        // The triangle's surface as a function of the atlas point p, from the texel's corner
        // o = (x, y): position = base + (p - o).x dx + (p - o).y dy, normal = normalize(normalBase +
        // (p - o).x normalDx + (p - o).y normalDy) unless flat. From the atlas origin instead, base
        // is the sum of terms hundreds of times the scene's size that cancel: in float, a point
        // on a thin triangle far out in the atlas came out millimetres off its plane.
        Vec3 base, dx, dy, normalBase, normalDx, normalDy, geometric;
        bool flat;
        Vec2 triangleCorner[3];  // the whole triangle's corners, atlas texel space
        bool cut = false;        // clipped by a never-seen rectangle as well as by its triangle
    };
    std::vector<Piece> pieces;
    std::vector<Vec2> corners;
    float area = 0;
    int x = 0, y = 0;  // the texel
    float square = 1, side = 1;  // area and side of the square the pieces were clipped from
    bool whole = false;          // the whole square, on one surface (most texels)
    // Samples fill the square round the middle and those off the one triangle under it are
    // folded back into it across its edges, rather than spread evenly over the square's part on it.
    bool folded = false;

    // The surface point at an atlas point of piece `index`.
    SurfacePoint at(int index, Vec2 p) const {
        const Piece& piece = pieces[static_cast<size_t>(index)];
        SurfacePoint point;
        const float px = p.x - static_cast<float>(x), py = p.y - static_cast<float>(y);
        point.position = piece.base + piece.dx * px + piece.dy * py;
        point.geometric = piece.geometric;
        if (piece.flat) {
            point.normal = piece.normalBase;
        } else {
            point.normal = normalize(piece.normalBase + piece.normalDx * px + piece.normalDy * py);
            if (length(point.normal) < 0.5f) point.normal = point.geometric;
        }
        point.triangle = piece.triangle;
        return point;
    }

    // A point spread uniformly over the covered area from two numbers in [0, 1), mapped onto
    // its triangle.
    SurfacePoint sample(float u1, float u2) const {
        if (folded) return sampleFolded(u1, u2);
        if (!whole) return sampleClipped(u1, u2);
        const float lo = 0.5f - side / 2;
        return at(0, {static_cast<float>(x) + lo + side * u1, static_cast<float>(y) + lo + side * u2});
    }

    // The point of the texel's middle on the piece under it, or, where no piece is under it (a
    // texel on a chart's border), the middle of the largest piece: where a texel's own side of a
    // wall across its square is told from. sample(0.5, 0.5) of a clipped footprint may lie at its
    // far edge, on the other side of a thin panel standing on it from the texel's middle.
    SurfacePoint middle() const;
    // The triangle under the texel's middle, or -1 if no piece is under it. A middle on the edge
    // between two triangles (a thin strip's diagonal runs through its texels' middles) goes to the
    // one under a point a hair off it, up and right, as the reference's rasteriser decides it:
    // "the first piece that holds it" gave either side, and where the two sides' light differs
    // (a strip across a pane, lit on one side of it) the texel took the other's.
    int middleTriangle() const;
    // Whether atlas point p lies on piece `index` (its edges included).
    bool holds(size_t index, Vec2 p) const;
    // Folds the samples of a texel on one triangle (a chart's border texel, or one beside a
    // triangle's edge inside its chart) back into that triangle where the square overhangs it, as
    // the reference's bake does; false, and nothing changed, where the footprint is not one piece
    // of one triangle clipped by that triangle alone.
    bool foldIntoTriangle();

private:
    SurfacePoint sampleClipped(float u1, float u2) const;
    SurfacePoint sampleFolded(float u1, float u2) const;
};

// One chart's triangles in atlas texel space, with the triangles that touch each texel, so a
// texel's footprint is clipped against only those.
class ChartCoverage {
public:
    ChartCoverage(const Surfaces& surfaces, const Atlas& atlas, const std::vector<int>& triangles, int chart);

    // Clips texel (x, y)'s square to the chart's triangles, minus its unlit rectangles; false if
    // nothing of it is covered (dilation fills it later).
    bool footprint(int x, int y, Footprint& out) const;

private:
    // Triangle `triangle`'s piece of texel (x, y)'s footprint.
    Footprint::Piece makePiece(int triangle, float area, int first, int count, int x, int y) const;
    bool oneSurface(const std::vector<Footprint::Piece>& pieces) const;

    const Surfaces& surfaces_;
    const Atlas& atlas_;
    int chart_;
    std::vector<uint32_t> start_;   // per texel of the chart's content, into triangles_
    std::vector<int> triangles_;
};

// The outward geometric normal of a triangle wound clockwise seen from outside.
Vec3 outwardNormal(const SurfaceTriangle& triangle);

// A point of a triangle from Embree's barycentrics (weights 1 - u - v, u, v).
SurfacePoint pointOn(const Surfaces& surfaces, int triangle, float u, float v);

}  // namespace orsk::bake
