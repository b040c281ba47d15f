// What the light passes bake: triangles grouped into lightmap charts, each chart flattened into
// its own plane, with the materials and lights that shine on them. The town and an imported model
// both reach the atlas packer and the light passes in this form.
//
// Units (see README.md, "The light model"): irradiance E is power per area, in the units where the
// default sun brings {1.00, 0.93, 0.80} at normal incidence; radiance L is that per steradian
// (a surface of radiance L all round gives E = pi L); distances are world units.
#pragma once

#include <cstdint>
#include <vector>

#include "base/vecmath.h"
#include "scene/format.h"

namespace orsk::bake {

// Base texture slots, in the order the viewer binds them.
enum Slot : int { WallSlot = 0, GroundSlot = 1, RoofSlot = 2, SlotCount = 3 };

// The scene format's textures fill the same slots.
static_assert(TextureFiles[WallTexture].slot == WallSlot && !TextureFiles[WallTexture].lightmap);
static_assert(TextureFiles[GroundTexture].slot == GroundSlot && !TextureFiles[GroundTexture].lightmap);
static_assert(TextureFiles[RoofTexture].slot == RoofSlot && !TextureFiles[RoofTexture].lightmap);
static_assert(SlotCount == SceneBaseSlots);

// A rectangle of a chart's plane, in the chart's own (u, v).
struct Rect2 {
    float u0, v0, u1, v1;
    bool contains(Vec2 p) const { return p.x > u0 && p.x < u1 && p.y > v0 && p.y < v1; }
};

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
    // Its texels per unit against the atlas's density: below 1 for ground, which the eye sees at
    // a slant.
    float texelScale = 1;
    // Texels of padding round it beyond the atlas's: ground the eye sees at a slant from afar, where
    // the viewer reads coarse mip levels that would blend in the light of the chart's neighbours.
    int skirt = 0;
};

struct SurfaceMaterial {
    Vec3 albedo{0.5f, 0.5f, 0.5f};  // Lambertian reflectance, linear
    Vec3 emission{0, 0, 0};          // emitted radiance L, linear, in the light model's units
    // The colour the lightmap carries on top of the base texture (the town's per-face tint): the
    // viewer shows base texture x lightmap, so albedo = the base texture's mean x lightmapTint.
    Vec3 lightmapTint{1, 1, 1};
};

enum class LightKind { Directional, Point, Spot };

// A light from the model's file (the sun and sky come from LightSettings, not from here).
struct SurfaceLight {
    LightKind kind = LightKind::Point;
    Vec3 position;                 // point and spot
    Vec3 direction{0, -1, 0};      // directional and spot: the way the light travels
    // point/spot: radiant intensity I, so E = I cos(theta) / d^2 with d in world units;
    // directional: irradiance E at normal incidence (a hard, point-sized source).
    Vec3 intensity{1, 1, 1};
    // spot: half-angles in radians, outerCone at most pi/2; intensity I cos(angle) inside
    // innerCone, none outside outerCone, faded by smoothstep in cos(angle) between.
    float innerCone = 0, outerCone = 0;
};

// How the viewer draws a triangle under its lightmap: its corners' base texture coordinates (the
// slot's texture repeats beyond 0..1), the base slot, and the vertex colour (which the base
// texture replaces as the viewer draws; the town and the importer both give white).
struct DrawnTriangle {
    Vec2 baseUv[3];
    int slot = WallSlot;
    Vec3 colour{1, 1, 1};
    // Evenly lit (ground far out): all three corners read the lightmap at one point, the scene's
    // even light, so no view reads a coarse mip level of it, which would reach past the chart's
    // padding into its neighbours' light.
    bool evenLight = false;
};

struct Surfaces {
    std::vector<SurfaceTriangle> triangles;
    std::vector<SurfaceChart> charts;
    std::vector<SurfaceMaterial> materials;
    std::vector<SurfaceLight> lights;
};

}  // namespace orsk::bake
