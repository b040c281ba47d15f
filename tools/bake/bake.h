// Ties the baker together: scene -> mesh, atlas, textures, lightmap -> files.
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

struct BakedScene {
    Mesh mesh;
    Surfaces surfaces;
    LightSettings light;
    Atlas atlas;
    std::array<Image, SlotCount> textures;  // by base slot
    Lightmap lightmap;
};

// The worker threads a bake runs on: --threads, or every core.
int workerThreads(const BakeOptions& options);

// The light settings the command line asks for (progress and horizon left at their defaults).
LightSettings lightSettingsFor(const BakeOptions& options, int threads);

// Embree's tree on a thread of its own while the atlas is packed on the others (the tree's own
// build is single-threaded, see RayTracer); a failure of the tree is rethrown once both are done.
std::unique_ptr<RayTracer> traceBesideAtlas(const Surfaces& surfaces, int lightmapSize, int threads, Atlas& atlas);

// Bakes any scene with the given options (outDir is not used here).
BakedScene bakeScene(const Scene& scene, const BakeOptions& options,
                     const std::function<void(double)>& progress = {});

// Every file of a baked scene, named as the scene format names them,
// encoded on up to `threads` threads.
std::vector<FileBlob> sceneFiles(const Scene& scene, const BakedScene& baked, int threads = 1);

struct BakeReport {
    size_t triangles = 0, charts = 0;
    int lightmapSize = 0;
    uint64_t litTexels = 0, rays = 0;
    double seconds = 0;
    float worstStretch = 1;  // largest ratio of a lightmap texel's long side to its short one
    size_t degenerate = 0;   // triangles without area, dropped
    size_t imported = 0;     // triangles read from a model file (0 for the town)
    std::string summary() const;
};

// Builds the bundled town (or options.scene), bakes it and writes it into options.outDir.
// Throws std::runtime_error with a one-line message on failure.
BakeReport bakeTown(const BakeOptions& options, const std::function<void(double)>& progress = {});

}  // namespace orsk::bake
