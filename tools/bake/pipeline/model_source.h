// An imported model as a bake's source: the file read, placed, its materials on the base textures,
// its triangles charted; written into a folder of its own with a copy of the viewer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/bake.h"

namespace orsk::bake {

// options.importPath, into options.outDir, made if need be.
extern const BakeSource ModelSource;

// The viewer counts vertices in a signed 32-bit number (of 12-byte records in Vertices.sng).
inline constexpr uint64_t ViewerVertexLimit = 2147483647;

// Throws with a message that gives the limit when `vertices` is over it.
void checkVertexCount(uint64_t vertices);

// The model placed on the ground and its materials onto the base textures (work.model.model and
// metresPerUnit set): fills work.model's open, materials and the prepared model's counts.
void placeAndTexture(ModelWork& work, const BakeOptions& options, int threads);

// The textured triangles no eye can see (work.model.unseen), the ground's left out.
void findModelUnseen(ModelWork& work, int threads);

// Lightmap charts for the textured triangles that an eye can see (the ground's padded for a lightmap of
// `lightmapSize`), and the surfaces, drawn triangles and textures of work.model.prepared from them.
void chartModel(ModelWork& work, int threads, int lightmapSize);

// The summary's words on how the model was oriented, turned and wound (empty parts left out).
std::vector<std::string> preparationNotes(const PreparedModel& prepared);

// Keeps the materials' emission as light when `emission` is 1, or -1 and the format means it so;
// else none emits. Gives the summary's words on it.
std::string applyEmission(Model& model, int emission, bool formatMeansLight, const std::string& format);

// Both, for a model already read.
PreparedModel prepareModel(Model model, float metresPerUnit, const BakeOptions& options, int threads);

// orsk-multipass beside the running program's real path.
std::string viewerBesideThisProgram();

}  // namespace orsk::bake
