// The bundled scene: a small town square seen from the viewer's start.
#pragma once

#include <array>

#include "base/surface.h"
#include "town/scene.h"
#include "town/triangulate.h"

namespace orsk::bake {

// Ground, rows of houses round a square, a gate tower with an arched
// passage straight ahead of the start position, a street beyond it and a
// monument in the square.
Scene buildTown();

// Albedo per base slot when nobody has measured the textures.
inline constexpr std::array<Vec3, SlotCount> DefaultSlotAlbedo{Vec3{0.6f, 0.6f, 0.6f}, Vec3{0.5f, 0.5f, 0.5f},
                                                               Vec3{0.5f, 0.3f, 0.2f}};

// A scene's faces as surfaces, so the town bakes through the same path as a model: one chart per
// face (chartUv = the face's own (u, v), its unlit rectangles kept), the mesh's triangles
// (mesh = triangulate(scene)) in order, one material per slot albedo x face tint, no lights.
Surfaces townSurfaces(const Scene& scene, const Mesh& mesh,
                      const std::array<Vec3, SlotCount>& slotAlbedo = DefaultSlotAlbedo);

// How the viewer draws each of the mesh's triangles, in the form the importer's triangles take
// too: its face's slot, base texture coordinates of the face's (u, v) moved by texOrigin and
// repeating every textureScale(slot) units, and white.
std::vector<DrawnTriangle> townDrawn(const Scene& scene, const Mesh& mesh);

}  // namespace orsk::bake
