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

// A model ready to bake like the town, with what its preparation found.
struct PreparedModel : PreparedScene {
    Charting charting;
    size_t degenerate = 0;
    size_t doubled = 0;       // triangles of the file given both sides for being open (see seenFromBehind)
    int groundMaterial = -1;  // the ground plane's, if it has one
    Orientation orientation;  // what was rewound to face out
    float turned = 0;         // degrees about the up axis, for the start view
    std::vector<std::string> warnings;
};

// The summary's words on how the model was oriented, turned and wound (empty parts left out).
std::vector<std::string> preparationNotes(const PreparedModel& prepared);

// Keeps the materials' emission as light when `emission` is 1, or -1 and the format means it so;
// else none emits. Gives the summary's words on it.
std::string applyEmission(Model& model, int emission, bool formatMeansLight, const std::string& format);

// Everything after the file is read: placement, materials, charts.
PreparedModel prepareModel(Model model, float metresPerUnit, const BakeOptions& options, int threads);

// Imports options.importPath, bakes it and writes the scene and a copy of the viewer (found at
// viewerPath) into options.outDir, which is made if it does not exist. Warnings go to `warn`.
// Throws std::runtime_error with a one-line message on failure, leaving no new files behind.
BakeReport bakeImport(const BakeOptions& options, const std::string& viewerPath,
                      const std::function<void(const std::string&)>& warn,
                      const std::function<void(double)>& progress = {});

// orsk-multipass beside the running program's real path.
std::string viewerBesideThisProgram();

}  // namespace orsk::bake
