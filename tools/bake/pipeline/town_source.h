// The town (or a reference scene) as a bake's source: its faces, triangulated and textured, each
// face its own chart.
#pragma once

#include "pipeline/bake.h"

namespace orsk::bake {

// options.scene: the town or a reference scene, written into an existing folder.
extern const BakeSource TownSource;

// A scene of faces ready to bake: triangulated, with the procedural base textures whose mean
// colours are its slots' albedo, one chart per face.
PreparedScene prepareTown(const Scene& scene, Mesh& mesh, int threads);

// The town (or any Scene) prepared and baked, with the mesh its triangles came from.
struct BakedScene : PreparedScene, BakedLight {
    Mesh mesh;
};

// Bakes any scene of faces with the given options (outDir is not used here).
BakedScene bakeScene(const Scene& scene, const BakeOptions& options,
                     const std::function<void(double)>& progress = {});

}  // namespace orsk::bake
