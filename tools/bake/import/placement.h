// Puts an imported model where the viewer's fixed start view sees it: upright, resting on y = 0,
// centred ahead of the eye and whole in view, at a size that fits or at a walking scale.
#pragma once

#include "base/defaults.h"
#include "import/model.h"

namespace orsk::bake {

// The viewer's start: eye at (-128, 40, 0) looking along +x with a 60° vertical field of view.
inline constexpr Vec3 StartEye{-128, 40, 0};
// The size (largest side, world units) a model is given when no scale is asked for.
inline constexpr float FitSize = 240;
// World units per metre that make the eye's height (40) a person's (1.6 m).
inline constexpr float WalkScale = 25;

// The file's lights are in candela (lux for directional ones); the light passes' unit of
// irradiance, the sun's at normal incidence, is taken as this many lux.
inline constexpr float LuxPerUnit = 1000;

// How far the ground plane lies below the model's lowest point: a hair, so a floor on y = 0 does not
// fight with it, and less than the light passes' ray offset (0.05), so the short rays a ground
// texel casts along the ground to find walls start above the foot of a wall standing on y = 0 and
// meet it. Level with the foot (0.05) they graze it, and from further below (0.1, tried) they pass
// under it: the smoothing then mixed the dark under a model into the ground outside its walls,
// 12 % too dark along the sample house's walls against Cycles, 0.7 % at 0.04.
inline constexpr float GroundSink = 0.04f;

struct Placement {
    float scale = 0;     // world units per metre, or 0 to fit the model to FitSize
    bool ground = true;  // a ground plane under the model
    bool turnGiven = false;  // turn by `turn` degrees about y (anticlockwise seen from above) ...
    float turn = 0;          // ... else a quarter turn only when the start view would see it edge-on
    // The sun the model is lit by (degrees, as the light passes take them): how far its shadow
    // reaches over the ground.
    float sunAzimuth = DefaultSunAzimuth, sunElevation = DefaultSunElevation;
};

// The viewer's far plane: how far the eye sees.
inline constexpr float ViewDistance = 10000;

// The ground under a placed model: a band round the model and the reach of its shadow, where the
// light on the ground changes, then rings round it, each twice as wide as the one inside, out past
// what the eye sees from the start. The band is one quad and each ring four trapezoids between its
// inner and outer corners, so every edge is shared whole and the viewer shows no cracks.
struct Ground {
    Vec3 centre;                 // of the band; y is the ground's height
    float halfX = 0, halfZ = 0;  // the band's half sides
    int rings = 0;
};

// The whole ground is one lightmap chart, so the viewer never meets a seam on it: where a view at a
// slant crosses from one chart to another between two pixels, the jump in lightmap coordinates
// makes it read the coarsest mip level, the whole atlas's mean, a dark line. The band keeps its
// shape, at 0.4 of the model's texels per unit (the eye sees the ground at a slant, so its texels
// look smaller than the model's); ring i is pressed to RingSqueeze^i of that across its width
// (and to its inner and outer sides' lengths along it), where the light is even or changes slowly.
// All the rings take a sixth of the band's side round it. As the rings' texels grow faster than
// the eye's distance, a view reads them at ever finer mip levels.
inline constexpr float BandTexelScale = 0.4f;
inline constexpr float RingSqueeze = 0.125f;

// How far out, in band half sides, the ground is evenly lit: past the first ring, where the
// model's shade is below what 8 bits show.
inline constexpr float EvenReach = 2;

// The ground's triangles: two the band, eight a ring.
int groundTriangles(const Ground& ground);
// Whether a point lies on the band.
bool onBand(const Ground& ground, Vec3 point);
// Whether a point lies beyond EvenReach.
bool evenlyLit(const Ground& ground, Vec3 point);
// A point of the ground in its chart, in world units of the band (along z, then x, as a projected
// chart of a face looking up has them).
Vec2 groundChartUv(const Ground& ground, Vec3 point);

// Padding beyond the atlas's round the ground's chart in a 1024 lightmap: seen at a slant the
// viewer reads the ground from coarse mip levels, whose texels reach this far (with the atlas's 2,
// level 4) into the chart's neighbours' light.
inline constexpr int GroundSkirt = 14;
// For a lightmap of `size` texels a side (the finer the lightmap, the coarser the level a view reads).
int groundSkirt(int size);

struct PlacedModel {
    float turned = 0;  // degrees about y
    Ground ground;     // rings == 0 and halves 0 when there is none
};

// A model is seen edge-on when its depth along the view is more than this many times its width.
inline constexpr float EdgeOn = 1.5f;

// Turns the model about y (as asked, or a quarter turn clockwise seen from above when it is deep
// and narrow in the start view, which also brings glTF's front, +z, and Blender's, -y, to the eye),
// then scales and moves it (and its lights) into the world, and adds the ground as a material and
// triangles of its own, after the model's. metresPerUnit is the file's length unit.
PlacedModel placeModel(Model& model, const Placement& placement, float metresPerUnit);

}  // namespace orsk::bake
