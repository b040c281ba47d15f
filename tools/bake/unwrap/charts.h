// Lightmap charts for any triangle mesh: grown over connected triangles whose normals stay close,
// each flattened by projection onto its plane where that is injective, by a least squares
// conformal map where it is not, and that map made as rigid as it can be where it stretches too
// much; split again where the flattening still folds or stretches too much.
#pragma once

#include <array>
#include <vector>

#include "base/surface.h"

namespace orsk::bake {

struct ChartInput {
    Vec3 position[3];  // clockwise seen from outside
    // The shading normals at the corners, where the mesh has them (zero: none): an edge sharper
    // than a crease is crossed only where both sides give it the same ones.
    std::array<Vec3, 3> normal{};
};

struct Charting {
    std::vector<int> chart;                // per triangle
    std::vector<std::array<Vec2, 3>> uv;   // per triangle corner, world units
    std::vector<SurfaceChart> charts;
    // The worst triangle's stretch: the larger of the ratio of its long to short texel side (the
    // singular values of its map into the chart) and of its texel area against the even density,
    // either way. At most MaxStretch.
    float worstStretch = 1;
    int conformalCharts = 0;  // charts flattened by the conformal map rather than projected
    int rigidCharts = 0;      // of those, made as rigid as they can be where the conformal map stretched too much
    int splitCharts = 0;      // grown charts whose flattening failed the checks and were grown again smaller
};

// Largest angle between a projected chart's plane and any of its triangles, degrees.
inline constexpr float ChartCone = 30;

// The stretch every chart keeps to: 1 / cos(ChartCone), what projection within the cone gives.
inline constexpr float MaxStretch = 1.1547005f;

// PlanarOnly charts by projection alone, as the last round does (for comparison).
enum class Flattening { Conformal, PlanarOnly };

// Charts for the triangles; the same for any thread count (0: all cores).
Charting buildCharts(const std::vector<ChartInput>& triangles, int threads = 0,
                     Flattening flattening = Flattening::Conformal);

}  // namespace orsk::bake
