// Runs the bake steps in order and writes the results.
#include "bake.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "parallel.h"
#include "scene/format.h"
#include "timing.h"
#include "light_data.h"
#include "reference_scenes.h"
#include "town.h"

namespace orsk::bake {

// A count of zero or less asks for automatic choice. hardware_concurrency may itself return 0 when
// the core count is unknown, so the result is clamped to at least 1.
int workerThreads(const BakeOptions& options) {
    return options.threads > 0 ? options.threads
                               : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

LightSettings lightSettingsFor(const BakeOptions& options, int threads) {
    LightSettings light;
    light.samples = options.samples;
    light.bounces = options.bounces;
    light.sunAzimuth = options.sunAzimuth;
    light.sunElevation = options.sunElevation;
    light.seed = options.seed;
    light.threads = threads;
    return light;
}

// Fills `atlas` and returns the tracer for the same surfaces. The tracer and its error slot are
// declared outside the inner block, so they outlive the thread that writes them.
std::unique_ptr<RayTracer> traceBesideAtlas(const Surfaces& surfaces, int lightmapSize, int threads, Atlas& atlas,
                                            float texelsPerUnit) {
    StepTimer timer;
    std::unique_ptr<RayTracer> tracer;
    std::exception_ptr tracerError;
    auto buildTracer = [&] {
        try {
            StepTimer sideTimer;
            tracer = std::make_unique<RayTracer>(surfaces);
            sideTimer.step("ray scene (beside)");
        } catch (...) {
            // An exception leaving a thread's function would end the process, so it is carried
            // over to the calling thread instead.
            tracerError = std::current_exception();
        }
    };
    {
        // The jthread joins at the end of this block, also when packing throws. Only after that
        // join may `tracer` and `tracerError` be read without a lock.
        std::jthread beside;
        if (threads > 1)
            beside = std::jthread(buildTracer);
        else
            buildTracer();
        // One thread is left to the tree: with 8 threads, 7 pack. With 1, the tree is already
        // built by now and packing gets that single thread.
        atlas = packAtlas(surfaces, lightmapSize, 2, std::max(1, threads - 1), texelsPerUnit);
        timer.step("atlas");
    }
    // Reached only if packing succeeded; a packing error propagates first and the tracer's is then
    // dropped.
    if (tracerError) std::rethrow_exception(tracerError);
    timer.step("wait for ray scene");
    return tracer;
}

BakedLight bakeLight(const PreparedScene& scene, const BakeOptions& options, int threads,
                     const std::function<void(double)>& progress) {
    BakedLight baked;
    std::unique_ptr<RayTracer> tracer = traceBesideAtlas(scene.surfaces, options.lightmapSize, threads, baked.atlas, options.texelsPerUnit);
    // A reference into the result, so the settings handed back are the very ones the lightmap was
    // baked with.
    LightSettings& light = baked.light;
    // This replaces the whole struct, so the horizon colour and callback have to be set after it.
    light = lightSettingsFor(options, threads);
    light.horizonAlbedo = scene.horizonAlbedo;
    light.progress = progress;
    baked.lightmap = bakeLightmap(scene.surfaces, *tracer, baked.atlas, light);
    // The callback may capture references to the caller's locals, which the returned settings can
    // outlive.
    light.progress = {};
    return baked;
}

BakedScene bakeScene(const Scene& scene, const BakeOptions& options, const std::function<void(double)>& progress) {
    StepTimer timer;
    const int threads = workerThreads(options);
    BakedScene baked;
    baked.mesh = triangulate(scene, threads);
    timer.step("triangulate");
    // The textures' mean colours are the slots' albedo, so they come first.
    baked.textures[WallSlot] = makeWallTexture(256, threads);
    baked.textures[GroundSlot] = makeGroundTexture(256, threads);
    baked.textures[RoofSlot] = makeRoofTexture(256, threads);
    std::array<Vec3, SlotCount> slotAlbedo;
    // The surfaces built next take these means, so bounced light matches the textures that are
    // drawn.
    for (size_t slot = 0; slot < SlotCount; ++slot) slotAlbedo[slot] = averageColour(baked.textures[slot]);
    baked.surfaces = townSurfaces(scene, baked.mesh, slotAlbedo);
    baked.drawn = townDrawn(scene, baked.mesh);
    baked.horizonAlbedo = slotAlbedo[GroundSlot];
    timer.step("textures");
    // Assigns only the BakedLight base; the surfaces, textures and mesh filled in above stay as
    // they are.
    static_cast<BakedLight&>(baked) = bakeLight(baked, options, threads, progress);
    return baked;
}

std::vector<FileBlob> sceneFiles(const PreparedScene& scene, const BakedLight& baked, int threads) {
    // The geometry's files come from one pass over the vertices; the images
    // are encoded beside it.
    std::vector<FileBlob> geometry;
    std::array<FileBlob, TextureFileCount> images;
    // Job 0 is the geometry and job n is image n - 1. Each job writes only its own result, so no
    // lock is needed.
    parallelFor(1 + TextureFileCount, threads, [&](size_t job) {
        if (job == 0) {
            geometry = encodeGeometry(scene.surfaces, scene.drawn, baked.atlas);
            return;
        }
        const TextureFile& file = TextureFiles[job - 1];
        const Lightmap& lightmap = baked.lightmap;
        images[job - 1] = {file.name, file.lightmap ? encodeTga(lightmap.size, lightmap.size, lightmap.rgb)
                                                    : encodeTga(scene.textures[static_cast<size_t>(file.slot)])};
    });
    // Geometry first, then images in table order, whatever order the jobs finished in.
    std::vector<FileBlob> files = std::move(geometry);
    for (FileBlob& image : images) files.push_back(std::move(image));
    return files;
}

void writeFiles(const std::string& dir, const std::vector<FileBlob>& files, int threads) {
    // A failed write does not stop the others: the remaining files are still attempted, then the
    // error of the lowest failing index is rethrown.
    parallelFor(files.size(), threads, [&](size_t i) { writeFileAtomic(dir, files[i].first, files[i].second); });
}

std::string BakeReport::summary() const {
    char line[384];
    const double size = static_cast<double>(lightmapSize);
    // Half of a 1024 atlas, 524288 lit texels, gives 50. An empty report gives 0 instead of
    // dividing by zero.
    const double use = lightmapSize > 0 ? 100.0 * static_cast<double>(litTexels) / (size * size) : 0;
    std::snprintf(line, sizeof line,
                  "orsk-bake: %zu triangles, %zu charts, %dx%d lightmap (%llu texels lit, %.0f%% of the atlas), "
                  "worst texel stretch %.2f, %llu rays, %.1f s",
                  triangles, charts, lightmapSize, lightmapSize, static_cast<unsigned long long>(litTexels), use,
                  static_cast<double>(worstStretch), static_cast<unsigned long long>(rays), seconds);
    std::string text = line;
    if (doubled) text += ", " + std::to_string(doubled) + " triangles of open surfaces given both sides";
    if (degenerate) text += ", " + std::to_string(degenerate) + " degenerate triangles dropped";
    return text;
}

BakeReport bakeTown(const BakeOptions& options, const std::function<void(double)>& progress) {
    auto start = std::chrono::steady_clock::now();
    // Comes before the bake, so a directory refused here costs no baking time.
    checkOutputDirectory(options.outDir);
    StepTimer timer;
    Scene scene = buildNamedScene(options.scene);
    timer.step("scene");
    BakedScene baked = bakeScene(scene, options, progress);
    timer.step("bake");
    const int threads = workerThreads(options);
    // The same object is passed twice, once as each of its two bases.
    std::vector<FileBlob> files = sceneFiles(baked, baked, threads);
    if (options.lightData)
        for (FileBlob& blob : encodeLightData(baked.surfaces, baked.light, baked.lightmap)) files.push_back(std::move(blob));
    timer.step("encode");
    writeFiles(options.outDir, files, threads);
    timer.step("write");
    BakeReport report;
    report.triangles = baked.mesh.face.size();
    report.charts = baked.atlas.charts.size();
    report.lightmapSize = baked.atlas.size;
    report.litTexels = baked.lightmap.litTexels;
    report.rays = baked.lightmap.rays;
    // Taken after the write, so the time covers the whole run, file output included.
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

}  // namespace orsk::bake
