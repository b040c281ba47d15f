// Lightmap charts for any triangle mesh: grown over connected triangles whose normals stay close
// to the first one's, each flattened by projection onto its plane where that does not overlap.
#pragma once

#include <array>
#include <vector>

#include "surface.h"

namespace orsk::bake {

struct ChartInput {
    Vec3 position[3];  // clockwise seen from outside
};

struct Charting {
    std::vector<int> chart;                // per triangle
    std::vector<std::array<Vec2, 3>> uv;   // per triangle corner, world units
    std::vector<SurfaceChart> charts;
    float worstStretch = 1;                // largest ratio of a triangle's long to short texel side
};

// Largest angle between a chart's plane and any of its triangles, degrees.
inline constexpr float ChartCone = 30;

Charting buildCharts(const std::vector<ChartInput>& triangles);

}  // namespace orsk::bake
