// Runs the bake steps in order and writes the results.
#include "bake.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "timing.h"
#include "town.h"

namespace orsk {

BakedScene bakeScene(const Scene& scene, const BakeOptions& o, const std::function<void(double)>& progress) {
    StepTimer timer;
    const int threads = o.threads > 0 ? o.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    BakedScene b;
    b.mesh = triangulate(scene);
    timer.step("triangulate");
    b.atlas = packAtlas(scene, o.lightmapSize, 2, threads);
    timer.step("atlas");
    b.textures = {makeWallTexture(256, threads), makeGroundTexture(256, threads), makeRoofTexture(256, threads)};
    timer.step("textures");
    LightSettings ls;
    ls.samples = o.samples;
    ls.sunAzimuth = o.sunAzimuth;
    ls.sunElevation = o.sunElevation;
    ls.seed = o.seed;
    ls.threads = threads;
    for (int s = 0; s < kSlotCount; ++s) ls.albedo[static_cast<size_t>(s)] = averageColour(b.textures[static_cast<size_t>(s)]);
    ls.progress = progress;
    b.lightmap = bakeLightmap(scene, b.mesh, b.atlas, ls);
    return b;
}

std::vector<FileBlob> sceneFiles(const Scene& scene, const BakedScene& b) {
    std::vector<FileBlob> files = encodeGeometry(scene, b.mesh, b.atlas);
    files.push_back({"wall.tga", encodeTga(b.textures[kWall])});
    files.push_back({"ground.tga", encodeTga(b.textures[kGround])});
    files.push_back({"roof.tga", encodeTga(b.textures[kRoof])});
    Image lm;
    lm.width = lm.height = b.lightmap.size;
    lm.rgb = b.lightmap.rgb;
    files.push_back({"lightmap.tga", encodeTga(lm)});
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
    std::vector<FileBlob> files = sceneFiles(scene, b);
    timer.step("encode");
    for (const FileBlob& f : files) writeFileAtomic(o.outDir, f.first, f.second);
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
