// Puts an imported model where the viewer's fixed start view sees it: upright, resting on y = 0,
// centred ahead of the eye and whole in view, at a size that fits or at a walking scale.
#pragma once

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
};

// A model is seen edge-on when its depth along the view is more than this many times its width.
inline constexpr float EdgeOn = 1.5f;

// Turns the model about y (as asked, or a quarter turn clockwise seen from above when it is deep
// and narrow in the start view, which also brings glTF's front, +z, and Blender's, -y, to the eye),
// then scales and moves it (and its lights) into the world, and adds the ground plane as a material
// and two triangles of its own. metresPerUnit is the file's length unit. Gives the turn in degrees.
float placeModel(Model& model, const Placement& placement, float metresPerUnit);

}  // namespace orsk::bake
