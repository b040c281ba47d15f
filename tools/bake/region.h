// The part of a face that takes lighting samples, and where a texel next to it takes them from.
#pragma once

#include <vector>

#include "scene.h"

namespace orsk::bake {

// A face's lit region (its polygons minus the unlit rectangles) with a
// coarse grid over it, so point tests only look at nearby polygons. It
// keeps a reference to the face.
class Region {
public:
    explicit Region(const Face& face);

    bool contains(Vec2 p) const;

    // Where a texel centred at p takes its lighting from: p itself when it
    // is on the lit region, else the nearest lit point within reach (nudged
    // inwards so rays do not start on an edge). False if the texel is too
    // far from the face to matter; dilation fills it later.
    bool samplePoint(Vec2 p, float reach, Vec2& out) const;

private:
    struct Box {
        Vec2 lo, hi;
    };
    int cellX(float x) const;
    int cellY(float y) const;
    bool insidePoly(size_t poly, Vec2 p) const;

    const Face* face_;
    std::vector<Box> boxes_;    // per polygon
    std::vector<float> signs_;  // per polygon: 1 if wound anticlockwise, else -1
    Vec2 lo_, cell_;
    int cellsPerSide_ = 1;
    std::vector<std::vector<int>> grid_;  // polygons touching each cell
};

}  // namespace orsk::bake
