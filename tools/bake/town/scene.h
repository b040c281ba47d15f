// Scene description for the baker: planar faces, and the helpers that build
// houses, walls and openings from them.
#pragma once

#include <vector>

#include "base/surface.h"
#include "base/vecmath.h"

namespace orsk::bake {

// World units per base texture repeat, per slot.
float textureScale(int slot);

// A planar face: one lightmap chart. Geometry lives in the face's own frame,
// p = origin + u * uAxis + v * vAxis, as convex polygons in (u, v).
struct Face {
    int slot = WallSlot;
    Vec3 origin, uAxis, vAxis, normal;  // normal points out of the solid
    std::vector<std::vector<Vec2>> polys;
    // Parts of the polygons that are never seen (below ground, inside a
    // neighbour); they get no lighting samples and are filled by dilation.
    std::vector<Rect2> unlit;
    Vec3 tint{1, 1, 1};    // material colour multiplied into the lightmap
    Vec2 texOrigin;        // added to (u, v) before the texture scale

    Vec3 toWorld(Vec2 p) const { return origin + uAxis * p.x + vAxis * p.y; }
    Vec2 toLocal(Vec3 p) const { return {dot(p - origin, uAxis), dot(p - origin, vAxis)}; }
};

struct Scene {
    std::vector<Face> faces;
};

// A recessed rectangular opening (window, door) in a wall, in wall coords.
struct Opening {
    float u0, v0, u1, v1;
    float depth = 3;
    Vec3 tint{1, 1, 1};   // tint of the recess back
};

// A wall from a to b (ground-level points), extruded from y = bottom up to
// y = top, with an optional triangular gable on top rising `gable` above
// the top edge. The outward normal is chosen to point away from `inside`.
struct WallDesc {
    Vec3 a, b;
    Vec3 inside;
    float bottom = -2, top = 40;
    float gable = 0;
    std::vector<Opening> openings;
    // Round arch (through opening) from u0..u1 up to the springing line,
    // then a half circle; nothing when archWidth == 0.
    float archCenter = 0, archWidth = 0, archSpring = 0;
    Vec3 tint{1, 1, 1};
    float cell = 64;       // longest edge of the wall's subdivision cells
};

void addWall(Scene& scene, const WallDesc& wall);

// Axis-aligned ground rectangle on y = 0, split into cells of `cell` units.
void addGround(Scene& scene, float x0, float z0, float x1, float z1, float cell);

// Generic planar quad (corners in order round the edge) as one face.
void addQuad(Scene& scene, int slot, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, Vec3 outward,
             Vec3 tint = {1, 1, 1}, int subdivU = 1, int subdivV = 1);
void addTriangle(Scene& scene, int slot, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 outward,
                 Vec3 tint = {1, 1, 1});

enum class RoofKind { Gable, Flat, Pyramid };

struct HouseDesc {
    float x0, z0, x1, z1;     // footprint
    float height = 80;        // eaves height
    float rise = 40;          // roof height above the eaves
    RoofKind roof = RoofKind::Gable;
    bool ridgeAlongX = true;
    Vec3 tint{1, 1, 1};
    // Which wall gets windows and a door: 0 = -z, 1 = +x, 2 = +z, 3 = -x,
    // -1 = none.
    int front = -1;
    float storey = 44;
    bool sideWindows = false;
    float windowsFrom = 0;    // no windows on storeys starting below this
    // A round-arched passage along x through the middle (in z) of the
    // house; none when passageWidth == 0.
    float passageWidth = 0, passageSpring = 0;
};

void addHouse(Scene& scene, const HouseDesc& house);

}  // namespace orsk::bake
