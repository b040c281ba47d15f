// The baker's shared steps: a scene prepared from either source (the town's faces, a model file) ->
// atlas and lightmap -> the files the viewer reads.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "atlas.h"
#include "lighting.h"
#include "options.h"
#include "output.h"
#include "ray_tracer.h"
#include "scene.h"
#include "textures.h"
#include "triangulate.h"

namespace orsk::bake {

// A scene ready to bake, from either source (the town's faces, a model file): the surfaces the
// light passes bake, how the viewer draws each of their triangles, and the base textures.
struct PreparedScene {
    Surfaces surfaces;
    std::vector<DrawnTriangle> drawn;       // parallel to surfaces.triangles
    std::array<Image, SlotCount> textures;  // by base slot
    Vec3 horizonAlbedo = LightSettings{}.horizonAlbedo;  // the ground that goes on beyond the scene
};

// Its light: the charts packed into the atlas, the settings they were lit with, the lightmap.
struct BakedLight {
    Atlas atlas;
    LightSettings light;  // without its progress callback
    Lightmap lightmap;
};

// The town (or any Scene) prepared and baked, with the mesh its triangles came from.
struct BakedScene : PreparedScene, BakedLight {
    Mesh mesh;
};

// The worker threads a bake runs on: --threads, or every core.
int workerThreads(const BakeOptions& options);

// The light settings the command line asks for (progress and horizon left at their defaults).
LightSettings lightSettingsFor(const BakeOptions& options, int threads);

// Embree's tree on a thread of its own while the atlas is packed on the others (the tree's own
// build is single-threaded, see RayTracer); a failure of the tree is rethrown once both are done.
std::unique_ptr<RayTracer> traceBesideAtlas(const Surfaces& surfaces, int lightmapSize, int threads, Atlas& atlas,
                                            float texelsPerUnit = 0);

// Packs and lights a prepared scene with the command line's light settings.
BakedLight bakeLight(const PreparedScene& scene, const BakeOptions& options, int threads,
                     const std::function<void(double)>& progress = {});

// Bakes any scene of faces with the given options (outDir is not used here).
BakedScene bakeScene(const Scene& scene, const BakeOptions& options,
                     const std::function<void(double)>& progress = {});

// Every file of a baked scene, named as the scene format names them, encoded on up to `threads`
// threads.
std::vector<FileBlob> sceneFiles(const PreparedScene& scene, const BakedLight& baked, int threads = 1);

// Writes the files into `dir`, each under a temporary name renamed into place, on up to
// `threads` threads. Throws std::runtime_error on the first failure.
void writeFiles(const std::string& dir, const std::vector<FileBlob>& files, int threads);

struct BakeReport {
    size_t triangles = 0, charts = 0;
    int lightmapSize = 0;
    uint64_t litTexels = 0, rays = 0;
    double seconds = 0;
    float worstStretch = 1;  // largest ratio of a lightmap texel's long side to its short one
    size_t degenerate = 0;   // triangles without area, dropped
    size_t doubled = 0;      // triangles of open surfaces given a back side
    size_t imported = 0;     // triangles read from a model file (0 for the town)
    std::string summary() const;
};

// Builds the bundled town (or options.scene), bakes it and writes it into options.outDir.
// Throws std::runtime_error with a one-line message on failure.
BakeReport bakeTown(const BakeOptions& options, const std::function<void(double)>& progress = {});

}  // namespace orsk::bake
