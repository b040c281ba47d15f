// Runs the bake steps in order and writes the results.
#include "bake.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "parallel.h"
#include "timing.h"
#include "town.h"

namespace orsk {

namespace {

int workerThreads(const BakeOptions& o) {
    return o.threads > 0 ? o.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

BakedScene bakeScene(const Scene& scene, const BakeOptions& o, const std::function<void(double)>& progress) {
    StepTimer timer;
    const int threads = workerThreads(o);
    BakedScene b;
    b.mesh = triangulate(scene, threads);
    timer.step("triangulate");
    // Embree's tree takes one thread (see RayScene) while the atlas and the
    // textures share the rest.
    std::unique_ptr<RayScene> rayScene;
    std::exception_ptr rayError;
    auto buildRayScene = [&] {
        try {
            StepTimer sideTimer;
            rayScene = std::make_unique<RayScene>(b.mesh);
            sideTimer.step("ray scene (beside)");
        } catch (...) {
            rayError = std::current_exception();
        }
    };
    {
        std::jthread beside;
        if (threads > 1)
            beside = std::jthread(buildRayScene);
        else
            buildRayScene();
        const int rest = std::max(1, threads - 1);
        b.atlas = packAtlas(scene, o.lightmapSize, 2, rest);
        timer.step("atlas");
        b.textures = {makeWallTexture(256, rest), makeGroundTexture(256, rest), makeRoofTexture(256, rest)};
        timer.step("textures");
    }
    if (rayError) std::rethrow_exception(rayError);
    timer.step("wait for ray scene");
    LightSettings ls;
    ls.samples = o.samples;
    ls.sunAzimuth = o.sunAzimuth;
    ls.sunElevation = o.sunElevation;
    ls.seed = o.seed;
    ls.threads = threads;
    for (int s = 0; s < kSlotCount; ++s) ls.albedo[static_cast<size_t>(s)] = averageColour(b.textures[static_cast<size_t>(s)]);
    ls.progress = progress;
    b.lightmap = bakeLightmap(scene, b.mesh, *rayScene, b.atlas, ls);
    return b;
}

std::vector<FileBlob> sceneFiles(const Scene& scene, const BakedScene& b, int threads) {
    // The geometry's seven files come from one pass over the vertices; the
    // four images are encoded beside it.
    std::vector<FileBlob> geometry;
    std::array<FileBlob, 4> images;
    parallelFor(5, threads, [&](size_t job) {
        if (job == 0)
            geometry = encodeGeometry(scene, b.mesh, b.atlas);
        else if (job == 1)
            images[0] = {"wall.tga", encodeTga(b.textures[kWall])};
        else if (job == 2)
            images[1] = {"ground.tga", encodeTga(b.textures[kGround])};
        else if (job == 3)
            images[2] = {"roof.tga", encodeTga(b.textures[kRoof])};
        else
            images[3] = {"lightmap.tga", encodeTga(b.lightmap.size, b.lightmap.size, b.lightmap.rgb)};
    });
    std::vector<FileBlob> files = std::move(geometry);
    for (FileBlob& f : images) files.push_back(std::move(f));
    return files;
}

std::string BakeReport::summary() const {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "orsk-bake: %zu triangles, %zu charts, %dx%d lightmap (%llu texels lit), %llu rays, %.1f s",
                  triangles, charts, lightmapSize, lightmapSize, static_cast<unsigned long long>(litTexels),
                  static_cast<unsigned long long>(rays), seconds);
    return buf;
}

BakeReport bakeTown(const BakeOptions& o, const std::function<void(double)>& progress) {
    auto start = std::chrono::steady_clock::now();
    checkOutputDirectory(o.outDir);
    StepTimer timer;
    Scene scene = buildTown();
    timer.step("town");
    BakedScene b = bakeScene(scene, o, progress);
    timer.step("bake");
    const int threads = workerThreads(o);
    std::vector<FileBlob> files = sceneFiles(scene, b, threads);
    timer.step("encode");
    parallelFor(files.size(), threads, [&](size_t i) { writeFileAtomic(o.outDir, files[i].first, files[i].second); });
    timer.step("write");
    BakeReport r;
    r.triangles = b.mesh.face.size();
    r.charts = b.atlas.charts.size();
    r.lightmapSize = b.atlas.size;
    r.litTexels = b.lightmap.litTexels;
    r.rays = b.lightmap.rays;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

}  // namespace orsk
