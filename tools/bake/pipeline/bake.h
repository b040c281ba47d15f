// The bake as one list of named stages that every source runs, read top to bottom:
// source -> prepared surfaces -> unseen triangles -> charts -> atlas and ray tracer -> light passes ->
// file set -> commit. The town (or a reference scene) and an imported model differ only in their
// first four stages.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/image.h"
#include "base/surface.h"
#include "import/import.h"
#include "import/materials.h"
#include "import/placement.h"
#include "light/lighting.h"
#include "light/ray_tracer.h"
#include "output/commit.h"
#include "output/even_light.h"
#include "pipeline/bake_options.h"
#include "town/scene.h"
#include "town/triangulate.h"
#include "unwrap/atlas.h"
#include "unwrap/charts.h"

namespace orsk::bake {

// A scene ready to bake, from either source (the town's faces, a model file): the surfaces the
// light passes bake, how the viewer draws each of their triangles, and the base textures.
struct PreparedScene {
    Surfaces surfaces;
    std::vector<DrawnTriangle> drawn;       // parallel to surfaces.triangles
    std::array<Image, SlotCount> textures;  // by base slot
    Vec3 horizonAlbedo = LightSettings{}.horizonAlbedo;  // the ground that goes on beyond the scene
    Vec2 evenAt;  // the chart point whose light the evenly lit triangles take (of the first one's chart)
    size_t unseen = 0;  // triangles no eye can see (light/unseen), in no chart (chart -1)
};

// Its light: the charts packed into the atlas, the settings they were lit with, the lightmap.
struct BakedLight {
    Atlas atlas;
    LightSettings light;  // without its progress callback
    Lightmap lightmap;
    EvenLight even;       // where evenly lit triangles read it
    EvenLight dark;       // where the triangles in no chart read it: black
};

// A model read and prepared like the town, with what its preparation found.
struct PreparedModel : PreparedScene {
    Charting charting;
    size_t degenerate = 0;
    size_t doubled = 0;       // triangles of the file given both sides for being open (see openTriangles)
    int groundMaterial = -1;  // the ground's, if it has one
    Ground ground;            // its band and rings
    int groundCharts = 0;     // the ground's charts: the last ones
    Orientation orientation;  // what was rewound to face out
    float turned = 0;         // degrees about the up axis, for the start view
    std::vector<std::string> warnings;
};

// What the caller hears of a bake as it runs.
struct BakeHooks {
    std::string viewerPath;                        // the viewer a model's folder gets a copy of
    std::function<void(const std::string&)> warn;  // each warning, once, before the light passes
    std::function<void(double)> progress;          // the light passes' fraction done
};

// The town's own state between its stages.
struct TownWork {
    Scene scene;
    Mesh mesh;
};

// A model's own state between its stages.
struct ModelWork {
    Model model;
    float metresPerUnit = 1;
    size_t read = 0;         // triangles read from the file
    std::vector<std::string> notes;  // for the summary: how it was read, turned and wound
    std::vector<bool> open;  // the file's triangles that can be seen from behind
    MaterialAtlases materials;
    std::vector<uint8_t> unseen;  // per textured triangle, those no eye can see (charted in none)
    PreparedModel prepared;
};

// Everything the stages hand on to each other, filled in order.
struct BakeWork {
    BakeOptions options;
    BakeHooks hooks;
    int threads = 1;
    std::chrono::steady_clock::time_point start;
    OutputFolder output;  // checked and locked before any work
    std::vector<std::string> outputNames;  // every file the bake writes there

    TownWork town;    // source, surfaces: the town's
    ModelWork model;  // source, surfaces, charts: a model's

    PreparedScene scene;    // after the charts
    float worstStretch = 1;  // of the charts' flattening
    std::unique_ptr<RayTracer> tracer;
    BakedLight baked;
    std::vector<FileBlob> files;
};

// Where a bake's scene comes from. A self-contained source writes a folder of its own, made if
// need be, with a copy of the viewer that opens it.
struct BakeSource {
    const char* name;
    bool selfContained;
    void (*read)(BakeWork& work);     // the scene's own description
    void (*prepare)(BakeWork& work);  // surfaces, how the viewer draws them, base textures
    void (*unseen)(BakeWork& work);   // the triangles no eye can see, before any is charted
    void (*chart)(BakeWork& work);    // the surfaces' lightmap charts
};

struct BakeStage {
    const char* name;  // as ORSK_BAKE_TIMING shows it
    void (*run)(const BakeSource& source, BakeWork& work);
};

// check, source, surfaces, unseen, charts, atlas and ray tracer, light, files, commit.
extern const std::array<BakeStage, 9> BakeStages;

struct BakeReport {
    size_t triangles = 0, charts = 0;
    int lightmapSize = 0;
    uint64_t litTexels = 0, rays = 0;
    double seconds = 0;
    float worstStretch = 1;  // largest ratio of a lightmap texel's long side to its short one
    size_t degenerate = 0;   // triangles without area, dropped
    size_t doubled = 0;      // triangles of open surfaces given a back side
    size_t unseen = 0;       // triangles no eye can see, given no texels
    size_t imported = 0;     // triangles read from a model file (0 for the town)
    double modelShare = -1;  // of the lit texels, the share an imported model holds beside its ground
    std::vector<std::string> notes;  // how an imported model was read: its up axis, emission, turns
    std::string summary() const;
};

// Runs every stage in order for `source` and writes into options.outDir. Throws
// std::runtime_error with a one-line message on failure.
BakeReport runBake(const BakeSource& source, const BakeOptions& options, const BakeHooks& hooks = {});

// The town's source when no model is imported, else the model's.
const BakeSource& sourceFor(const BakeOptions& options);

// The worker threads a bake runs on: --threads, or every core.
int workerThreads(const BakeOptions& options);

// The light settings the command line asks for (progress and horizon left at their defaults).
LightSettings lightSettingsFor(const BakeOptions& options, int threads);

// Embree's tree on a thread of its own while the atlas is packed on the others (the tree's own
// build is single-threaded, see RayTracer); a failure of the tree is rethrown once both are done.
std::unique_ptr<RayTracer> traceBesideAtlas(const Surfaces& surfaces, int lightmapSize, int threads, Atlas& atlas,
                                            float texelsPerUnit = 0);

// Takes the unseen triangles out of their charts (chart -1) and drops the charts left empty.
void dropUnseen(PreparedScene& scene, const std::vector<uint8_t>& unseen);

// Packs and lights a prepared scene with the command line's light settings.
BakedLight bakeLight(const PreparedScene& scene, const BakeOptions& options, int threads,
                     const std::function<void(double)>& progress = {});

// Every file of a baked scene, named as the scene format names them, encoded on up to `threads`
// threads.
std::vector<FileBlob> sceneFiles(const PreparedScene& scene, const BakedLight& baked, int threads = 1);

}  // namespace orsk::bake
