// Every material of a model onto the viewer's three base textures: each becomes a tile of an
// atlas (a flat colour a small one), and textured triangles are cut at whole texture coordinates
// so that each piece maps inside one repeat of its tile.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/surface.h"
#include "import/model.h"

namespace orsk::bake {

// A triangle as the viewer draws it: its corners' base texture coordinates within its slot's
// atlas (0..1) and the base slot.
struct TexturedTriangle {
    ModelTriangle geometry;
    Vec2 atlasUv[3];
    int slot = WallSlot;
};

struct MaterialAtlases {
    std::vector<TexturedTriangle> triangles;   // grouped by slot, in slot order
    std::array<Image, SlotCount> images;       // by base slot
    std::vector<std::string> warnings;
};

// Largest side of a textured material's tile, in texels.
inline constexpr int LargestTile = 512;
// Largest side of a base slot's atlas.
inline constexpr int LargestAtlas = 4096;

// Which triangles can be seen from behind. With corners at one position welded (and the ends of
// edges that would be open welded again within rounding, so a seam computed twice still closes), a
// part of the mesh connected over shared edges is a closed solid when each of its edges belongs to
// two triangles that run it opposite ways; any other part (an edge of one triangle, or of three or
// more, or two triangles wound against each other) is open, and all its triangles are marked.
std::vector<bool> openTriangles(const std::vector<ModelTriangle>& triangles);

// What orientPieces changed.
struct Orientation {
    size_t rewound = 0;        // triangles wound the other way round
    size_t turnedOut = 0;      // closed pieces that faced inward, turned outward
    size_t unorientable = 0;   // pieces that cannot be wound one way (left to be lit on both sides)
    size_t normalsTurned = 0;  // triangles whose normals from the file pointed against their winding
    // By triangle: seen from behind once wound, as openTriangles finds on the wound triangles (a
    // piece with an edge of one triangle, or of three or more, or that cannot be wound one way).
    std::vector<bool> open;
};

// Winds the triangles of each connected piece (joined over edges that two triangles share, welded as
// for openTriangles) one way, the way most of its area runs; a closed piece that then encloses a
// negative volume is turned outward. Normals are then made to point to the side the winding faces.
Orientation orientPieces(std::vector<ModelTriangle>& triangles);

// Triangles of double-sided materials, and those marked in `bothSides` (by index; missing entries
// count as unmarked), come out twice, once each way round. A flat `aloneMaterial` (the ground's)
// has GroundSlot's texture to itself: where the ground meets the horizon, the viewer may read a
// texture's coarsest mip level, its mean, and that is then the ground's own colour.
MaterialAtlases buildMaterials(const Model& model, int threads = 1, const std::vector<bool>& bothSides = {},
                               int aloneMaterial = -1);

}  // namespace orsk::bake
