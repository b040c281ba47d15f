// What the light passes bake: triangles grouped into lightmap charts, each chart flattened into
// its own plane, with the materials and lights that shine on them. The town and an imported model
// both reach the atlas packer and the light passes in this form.
#pragma once

#include <cstdint>
#include <vector>

#include "scene.h"
#include "vecmath.h"

namespace orsk::bake {

struct SurfaceTriangle {
    Vec3 position[3];   // world units, wound clockwise as seen from outside (the viewer culls front faces)
    Vec3 normal[3];     // shading normals, pointing out
    Vec2 chartUv[3];    // the chart's flattening, in world units (so texel density is even across charts)
    int chart = 0;      // index into Surfaces::charts
    int material = 0;   // index into Surfaces::materials
};

// One lightmap chart: the extent of its triangles' chartUv, and parts of it that are never seen
// (below ground, inside a neighbour) which get no samples and are filled by dilation.
struct SurfaceChart {
    Vec2 min, max;
    std::vector<Rect2> unlit;
};

struct SurfaceMaterial {
    Vec3 albedo{0.5f, 0.5f, 0.5f};  // Lambertian reflectance, linear
    Vec3 emission{0, 0, 0};          // emitted radiance, linear, in the light model's units
    bool doubleSided = false;        // light reaches and leaves both sides
};

enum class LightKind { Directional, Point, Spot };

// A light from the model's file (the sun and sky come from LightSettings, not from here).
struct SurfaceLight {
    LightKind kind = LightKind::Point;
    Vec3 position;                 // point and spot
    Vec3 direction{0, -1, 0};      // directional and spot: the way the light travels
    Vec3 intensity{1, 1, 1};       // point/spot: radiant intensity (W/sr); directional: irradiance (W/m²) at normal incidence
    float innerCone = 0, outerCone = 0;  // spot: half-angles in radians
};

struct Surfaces {
    std::vector<SurfaceTriangle> triangles;
    std::vector<SurfaceChart> charts;
    std::vector<SurfaceMaterial> materials;
    std::vector<SurfaceLight> lights;
};

}  // namespace orsk::bake
