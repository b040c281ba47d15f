// The importer's pipeline: model file -> placed model -> base texture atlases and cut triangles
// -> lightmap charts -> Surfaces -> bake -> the viewer's files and a copy of the viewer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "atlas.h"
#include "bake.h"
#include "charts.h"
#include "lighting.h"
#include "materials.h"
#include "model.h"
#include "options.h"
#include "output.h"
#include "surface.h"

namespace orsk::bake {

// The viewer counts vertices in a signed 32-bit number (of 12-byte records in Vertices.sng).
inline constexpr uint64_t ViewerVertexLimit = 2147483647;

// Throws with a message that gives the limit when `vertices` is over it.
void checkVertexCount(uint64_t vertices);

// A model ready to bake: its Surfaces, and for each of their triangles the base texture corners
// and slot the viewer draws it with.
struct PreparedModel {
    Surfaces surfaces;
    std::vector<TexturedTriangle> drawn;  // parallel to surfaces.triangles
    std::array<Image, SlotCount> textures;
    Charting charting;
    size_t degenerate = 0;
    int groundMaterial = -1;  // the ground plane's, if it has one
    std::vector<std::string> warnings;
};

// Everything after the file is read: placement, materials, charts.
PreparedModel prepareModel(Model model, float metresPerUnit, const BakeOptions& options, int threads);

struct BakedModel {
    Atlas atlas;
    Lightmap lightmap;
    LightSettings light;  // what it was lit with (progress left out)
};

BakedModel bakeModel(const PreparedModel& prepared, const BakeOptions& options, int threads,
                     const std::function<void(double)>& progress = {});

// The seven per-vertex files of a prepared, baked model, as the scene format lays them out.
std::vector<FileBlob> encodeModelGeometry(const PreparedModel& prepared, const Atlas& atlas);

// Imports options.importPath, bakes it and writes the scene and a copy of the viewer (found at
// viewerPath) into options.outDir, which is made if it does not exist. Warnings go to `warn`.
// Throws std::runtime_error with a one-line message on failure, leaving no new files behind.
BakeReport bakeImport(const BakeOptions& options, const std::string& viewerPath,
                      const std::function<void(const std::string&)>& warn,
                      const std::function<void(double)>& progress = {});

// orsk-multipass beside the running program's real path.
std::string viewerBesideThisProgram();

}  // namespace orsk::bake
