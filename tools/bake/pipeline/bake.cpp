// The bake's stages in order, the ones every source shares, and the report of a whole bake.
#include "pipeline/bake.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/parallel.h"
#include "base/timing.h"
#include "output/commit.h"
#include "output/light_data.h"
#include "output/output.h"
#include "pipeline/memory_budget.h"
#include "pipeline/model_source.h"
#include "pipeline/town_source.h"
#include "scene/format.h"

namespace orsk::bake {

namespace {

namespace fs = std::filesystem;

// The viewer copied beside a self-contained scene.
constexpr const char* ViewerFile = "orsk-multipass";

std::vector<uint8_t> readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the viewer '" + path.string() + "'");
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The names of every file this bake writes, known before any work.
std::vector<std::string> outputNames(const BakeSource& source, const BakeOptions& options) {
    // Must list the same files that encodeFiles makes under the same options, since the output
    // folder is given these names before any file exists.
    std::vector<std::string> names;
    for (const GeometryFile& file : GeometryFiles) names.push_back(file.name);
    for (const TextureFile& file : TextureFiles) names.push_back(file.name);
    if (options.lightData) names.insert(names.end(), {LightDataFile, IrradianceFile, LitFile});
    if (source.selfContained) names.push_back(ViewerFile);
    return names;
}

// Before any work: the viewer to copy, and the output folder made if need be, locked, and clear of
// files of anybody else's (the model itself above all).
void checkOutput(const BakeSource& source, BakeWork& work) {
    // A lightmap the machine cannot hold would fail only after minutes.
    checkMemoryForBake(work.options.lightmapSize);
    // With an error code the test does not throw; a path that cannot be examined counts as a
    // missing viewer and gets the message below.
    std::error_code error;
    if (source.selfContained && !fs::is_regular_file(work.hooks.viewerPath, error))
        throw std::runtime_error("cannot find the viewer to copy at '" + work.hooks.viewerPath + "'");
    // A folder given with --out wins; the default is asked for only without one, and an empty
    // answer ends the bake before any work.
    std::string dir = work.options.outDir;
    if (dir.empty()) dir = defaultOutputFolder();
    if (dir.empty())
        throw std::runtime_error("no --out given, and the working directory holds no baked scene to replace; name the "
                                 "folder to write into with --out DIR (it is made if need be)");
    OutputRules rules;
    rules.force = work.options.force;
    if (!work.options.importPath.empty()) rules.neverReplace.push_back(work.options.importPath);
    work.outputNames = outputNames(source, work.options);
    // Kept in the work until the commit stage writes through it.
    work.output = OutputFolder(dir, work.outputNames, rules);
}

// This and the next three stages hand over to the source's own functions, so that one stage table
// serves every kind of source.
void readSource(const BakeSource& source, BakeWork& work) { source.read(work); }
void prepareSurfaces(const BakeSource& source, BakeWork& work) { source.prepare(work); }
void findUnseenSurfaces(const BakeSource& source, BakeWork& work) { source.unseen(work); }
void chartSurfaces(const BakeSource& source, BakeWork& work) { source.chart(work); }

// Fills the atlas and gives back the ray tracer in one call. The tracer stays in the work for the
// light stage, which frees it.
void packAndTrace(const BakeSource&, BakeWork& work) {
    work.tracer = traceBesideAtlas(work.scene.surfaces, work.options.lightmapSize, work.threads, work.baked.atlas,
                                   work.options.texelsPerUnit);
}

// The evenly lit triangles' light (the texel under the scene's even point, in the first one's
// chart) at a point of their own; failing that, at that texel's centre.
void placeEvenLightOf(const PreparedScene& scene, BakedLight& baked) {
    // Only the first evenly lit triangle is looked at, and its light stands for all of them.
    // Without any, `even` keeps its default.
    for (size_t t = 0; t < scene.drawn.size(); ++t) {
        if (!scene.drawn[t].evenLight) continue;
        const Chart& chart = baked.atlas.charts[static_cast<size_t>(scene.surfaces.triangles[t].chart)];
        const Vec2 at = chart.texel(scene.evenAt);
        // Keeps the texel inside the chart's rectangle when the point lies on its far edge: with x
        // = 10 and w = 4, a position of 14.0 gives 13.
        const int x = std::clamp(static_cast<int>(std::floor(at.x)), chart.x, chart.x + chart.w - 1);
        const int y = std::clamp(static_cast<int>(std::floor(at.y)), chart.y, chart.y + chart.h - 1);
        const uint8_t* texel = &baked.lightmap.rgb[(static_cast<size_t>(y) * static_cast<size_t>(baked.atlas.size) + static_cast<size_t>(x)) * 3];
        // Copied out first, because `texel` points into the same buffer that placeEvenLight
        // paints.
        const uint8_t rgb[3] = {texel[0], texel[1], texel[2]};
        baked.even = placeEvenLight(baked.lightmap.rgb, baked.atlas, rgb);
        if (!baked.even.found) {
            // Half a texel in, so the read lands on the texel's centre: x = 3 in a lightmap of 8
            // gives 3.5 / 8 = 0.4375.
            const float size = static_cast<float>(baked.atlas.size);
            baked.even.uv = {(static_cast<float>(x) + 0.5f) / size, (static_cast<float>(y) + 0.5f) / size};
        }
        return;
    }
}

// The triangles in no chart read black at a point of their own beside the even one; failing that,
// the darkest texel's centre.
void placeDarkOf(const PreparedScene& scene, BakedLight& baked) {
    if (scene.unseen == 0) return;
    const uint8_t black[3] = {0, 0, 0};
    // Passing `even` as taken keeps the black off the even light's texels, so placeEvenLightOf has
    // to run before this.
    baked.dark = placeEvenLight(baked.lightmap.rgb, baked.atlas, black, baked.even);
    if (baked.dark.found) return;
    const std::vector<uint8_t>& rgb = baked.lightmap.rgb;
    // Darkness is the sum of the three bytes; on a tie the first texel stays.
    size_t darkest = 0;
    for (size_t i = 0; i * 3 < rgb.size(); ++i)
        if (rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2] < rgb[3 * darkest] + rgb[3 * darkest + 1] + rgb[3 * darkest + 2]) darkest = i;
    const size_t size = static_cast<size_t>(baked.atlas.size);
    // Turns the index back into column and row: texel 19 of an 8 x 8 lightmap is column 3, row 2,
    // giving (0.4375, 0.3125).
    baked.dark.uv = {(static_cast<float>(darkest % size) + 0.5f) / static_cast<float>(size),
                     (static_cast<float>(darkest / size) + 0.5f) / static_cast<float>(size)};
}

// The light passes over the packed atlas, with the command line's settings.
void lightAtlas(const PreparedScene& scene, const RayTracer& tracer, const BakeOptions& options, int threads,
                const std::function<void(double)>& progress, BakedLight& baked) {
    // A reference into `baked`, so the settings the light was made with stay beside the result and
    // encodeLightData can write them out.
    LightSettings& light = baked.light;
    light = lightSettingsFor(options, threads);
    light.horizonAlbedo = scene.horizonAlbedo;
    light.progress = progress;
    baked.lightmap = bakeLightmap(scene.surfaces, tracer, baked.atlas, light);
    // The callback is needed only during the passes; clearing it leaves `baked` holding no
    // reference to the caller's hook.
    light.progress = {};
    // Both need the finished lightmap, as they read colours from it and paint into it, and the
    // dark point must come second to avoid the even one.
    placeEvenLightOf(scene, baked);
    placeDarkOf(scene, baked);
}

void lightTexels(const BakeSource&, BakeWork& work) {
    lightAtlas(work.scene, *work.tracer, work.options, work.threads, work.hooks.progress, work.baked);
    // No later stage casts rays, so the ray scene's memory is given back before the files are
    // encoded.
    work.tracer.reset();
}

// Builds every file in memory and writes nothing to disk; that is left to the commit stage. What
// is added here under each option must match outputNames.
void encodeFiles(const BakeSource& source, BakeWork& work) {
    work.files = sceneFiles(work.scene, work.baked, work.threads);
    if (work.options.lightData)
        for (FileBlob& blob : encodeLightData(work.scene.surfaces, work.baked.light, work.baked.lightmap))
            work.files.push_back(std::move(blob));
    if (source.selfContained) work.files.push_back({ViewerFile, readWhole(work.hooks.viewerPath)});
}

void commit(const BakeSource& source, BakeWork& work) {
    // Names the viewer among the files, or gives an empty name when the scene has none.
    work.output.commit(work.files, source.selfContained ? ViewerFile : "");
}

// The share of the lit texels that lie in the model's charts rather than the ground's (the last
// groundCharts of the atlas), or -1 when there is no ground.
double modelShare(const Atlas& atlas, const Lightmap& lightmap, int groundCharts) {
    // -1 also covers a lightmap with no lit texels, which would otherwise divide by zero. The
    // summary leaves out a negative share.
    if (groundCharts <= 0 || lightmap.litTexels == 0) return -1;
    uint64_t ground = 0;
    // Relies on the ground's charts coming last: with 10 charts, 3 of them ground, it visits 7, 8
    // and 9.
    for (size_t c = atlas.charts.size() - static_cast<size_t>(groundCharts); c < atlas.charts.size(); ++c) {
        const Chart& chart = atlas.charts[c];
        // Walks the chart's whole rectangle, but a texel counts only if it is lit and the chart
        // owns it, since a rectangle can hold texels that are not the chart's.
        for (int y = chart.y; y < chart.y + chart.h; ++y)
            for (int x = chart.x; x < chart.x + chart.w; ++x)
                if (lightmap.lit[static_cast<size_t>(y) * static_cast<size_t>(atlas.size) + static_cast<size_t>(x)] && chart.owns(x, y))
                    ++ground;
    }
    // With 200 lit texels, 50 of them the ground's, the model's share is 0.75.
    return 1 - static_cast<double>(ground) / static_cast<double>(lightmap.litTexels);
}

// Gathers the figures the stages left in the work, so it runs after the last of them. The time
// counts from the start of runBake and includes the commit.
BakeReport reportOf(const BakeWork& work) {
    BakeReport report;
    report.modelShare = modelShare(work.baked.atlas, work.baked.lightmap, work.model.prepared.groundCharts);
    report.triangles = work.scene.surfaces.triangles.size();
    report.charts = work.baked.atlas.charts.size();
    report.lightmapSize = work.baked.atlas.size;
    report.litTexels = work.baked.lightmap.litTexels;
    report.rays = work.baked.lightmap.rays;
    report.worstStretch = work.worstStretch;
    report.degenerate = work.model.prepared.degenerate;
    report.doubled = work.model.prepared.doubled;
    report.unseen = work.scene.unseen;
    report.imported = work.model.read;
    report.notes = work.model.notes;
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - work.start).count();
    return report;
}

}  // namespace

// The order matters, as each stage uses what earlier ones left in BakeWork: light needs the atlas
// and tracer, files needs the lit result, commit needs the files. Checking comes first so that a
// bad folder or a missing viewer fails before the long work. The names are those the step timer
// reports.
const std::array<BakeStage, 9> BakeStages{{
    {"check", checkOutput},
    {"source", readSource},
    {"surfaces", prepareSurfaces},
    {"unseen", findUnseenSurfaces},
    {"charts", chartSurfaces},
    {"atlas and ray tracer", packAndTrace},
    {"light", lightTexels},
    {"files", encodeFiles},
    {"commit", commit},
}};

// Runs the stages one after another on a single BakeWork. An exception from a stage goes straight
// to the caller and skips the rest, so a bake that fails before the commit stage never reaches it.
BakeReport runBake(const BakeSource& source, const BakeOptions& options, const BakeHooks& hooks) {
    BakeWork work;
    work.start = std::chrono::steady_clock::now();
    work.options = options;
    work.hooks = hooks;
    work.threads = workerThreads(options);
    StepTimer timer;
    for (const BakeStage& stage : BakeStages) {
        stage.run(source, work);
        timer.step(stage.name);
    }
    return reportOf(work);
}

// An import path chooses the model source, an empty one the town. The result refers to a shared
// object that the caller does not own.
const BakeSource& sourceFor(const BakeOptions& options) {
    return options.importPath.empty() ? TownSource : ModelSource;
}

int workerThreads(const BakeOptions& options) {
    // hardware_concurrency may answer 0 when the count is unknown; the max makes that one thread.
    return options.threads > 0 ? options.threads
                               : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

LightSettings lightSettingsFor(const BakeOptions& options, int threads) {
    // Whatever is not set here keeps the LightSettings default; lightAtlas adds the horizon albedo
    // and the progress callback.
    LightSettings light;
    light.samples = options.samples;
    light.bounces = options.bounces;
    light.sunAzimuth = options.sunAzimuth;
    light.sunElevation = options.sunElevation;
    light.seed = options.seed;
    light.threads = threads;
    return light;
}

// Builds the ray tracer on a thread of its own while this one packs the atlas, and returns only
// when both are done. Both read `surfaces`, so nothing may change it meanwhile.
std::unique_ptr<RayTracer> traceBesideAtlas(const Surfaces& surfaces, int lightmapSize, int threads, Atlas& atlas,
                                            float texelsPerUnit) {
    std::unique_ptr<RayTracer> tracer;
    std::exception_ptr tracerError;
    auto buildTracer = [&] {
        // An exception that left the thread's function would end the whole program, so it is kept
        // here and thrown again on the calling thread.
        try {
            StepTimer sideTimer;
            tracer = std::make_unique<RayTracer>(surfaces);
            sideTimer.step("ray scene (beside)");
        } catch (...) {
            tracerError = std::current_exception();
        }
    };
    {
        // Joined at the end of this block, also when packAtlas throws, so the thread never
        // outlives the locals it writes to. `tracer` and `tracerError` may be read only after the
        // block.
        std::jthread beside;
        if (threads > 1)
            beside = std::jthread(buildTracer);
        else
            buildTracer();
        // One thread is left to the tracer: of 8, packing gets 7. With one thread the tracer is
        // already built by now, and packing still gets 1.
        atlas = packAtlas(surfaces, lightmapSize, 2, std::max(1, threads - 1), texelsPerUnit);
    }
    if (tracerError) std::rethrow_exception(tracerError);
    return tracer;
}

// Takes the unseen triangles out of their charts, then drops the charts nobody uses and renumbers
// the rest. The triangles themselves stay, so their indices still match `drawn`. It must run
// before the atlas is packed, as packing goes by these charts.
void dropUnseen(PreparedScene& scene, const std::vector<uint8_t>& unseen) {
    std::vector<SurfaceTriangle>& triangles = scene.surfaces.triangles;
    std::vector<int> renumbered(scene.surfaces.charts.size(), -1);
    scene.unseen = 0;
    for (size_t t = 0; t < triangles.size(); ++t) {
        // Triangles beyond the end of `unseen` count as seen.
        if (t < unseen.size() && unseen[t]) {
            triangles[t].chart = -1;
            ++scene.unseen;
        } else if (triangles[t].chart >= 0) {
            // 0 only marks the chart as used for now; the real number comes in the loop below. A
            // chart with at least one seen triangle is kept.
            renumbered[static_cast<size_t>(triangles[t].chart)] = 0;
        }
    }
    std::vector<SurfaceChart> kept;
    for (size_t c = 0; c < renumbered.size(); ++c)
        if (renumbered[c] == 0) {
            // Charts keep their order and close up: if only 0 and 2 of four are used, `renumbered`
            // becomes 0, -1, 1, -1.
            renumbered[c] = static_cast<int>(kept.size());
            kept.push_back(std::move(scene.surfaces.charts[c]));
        }
    scene.surfaces.charts = std::move(kept);
    // Needs the finished table, so it cannot be joined with the first loop. Triangles without a
    // chart keep their negative number.
    for (SurfaceTriangle& triangle : triangles)
        if (triangle.chart >= 0) triangle.chart = renumbered[static_cast<size_t>(triangle.chart)];
}

// The atlas, tracer and light steps without the stage table, for a scene already prepared. It
// shares lightAtlas with the light stage, so both give light in the same way.
BakedLight bakeLight(const PreparedScene& scene, const BakeOptions& options, int threads,
                     const std::function<void(double)>& progress) {
    BakedLight baked;
    std::unique_ptr<RayTracer> tracer =
        traceBesideAtlas(scene.surfaces, options.lightmapSize, threads, baked.atlas, options.texelsPerUnit);
    lightAtlas(scene, *tracer, options, threads, progress, baked);
    return baked;
}

std::vector<FileBlob> sceneFiles(const PreparedScene& scene, const BakedLight& baked, int threads) {
    // The geometry's files come from one pass over the vertices; the images
    // are encoded beside it.
    std::vector<FileBlob> geometry;
    // Each job writes only its own element, so the jobs need no lock.
    std::array<FileBlob, TextureFileCount> images;
    // Job 0 is all the geometry and job n is texture n - 1. The call returns once every job is
    // done, so the results can be moved out below.
    parallelFor(1 + TextureFileCount, threads, [&](size_t job) {
        if (job == 0) {
            geometry = encodeGeometry(scene.surfaces, scene.drawn, baked.atlas, baked.even, baked.dark);
            return;
        }
        const TextureFile& file = TextureFiles[job - 1];
        const Lightmap& lightmap = baked.lightmap;
        // The lightmap comes from the bake; any other texture is the scene's image at the file's
        // slot, so `textures` must reach that far.
        images[job - 1] = {file.name, file.lightmap ? encodeTga(lightmap.size, lightmap.size, lightmap.rgb)
                                                    : encodeTga(scene.textures[static_cast<size_t>(file.slot)])};
    });
    // Geometry first, then textures in table order, whichever job finished first.
    std::vector<FileBlob> files = std::move(geometry);
    for (FileBlob& image : images) files.push_back(std::move(image));
    return files;
}

std::string BakeReport::summary() const {
    // snprintf cuts a longer line short rather than overrun it. The notes, which can be any
    // length, are added to the string instead.
    char line[384];
    const double size = static_cast<double>(lightmapSize);
    // 524288 lit texels in a 1024 x 1024 lightmap make 50%. The test avoids dividing by zero in a
    // report that was never filled.
    const double use = lightmapSize > 0 ? 100.0 * static_cast<double>(litTexels) / (size * size) : 0;
    std::snprintf(line, sizeof line,
                  "orsk-bake: %zu triangles, %zu charts, %dx%d lightmap (%llu texels lit, %.0f%% of the atlas), "
                  "worst texel stretch %.2f, %llu rays, %.1f s",
                  triangles, charts, lightmapSize, lightmapSize, static_cast<unsigned long long>(litTexels), use,
                  static_cast<double>(worstStretch), static_cast<unsigned long long>(rays), seconds);
    std::string text = line;
    if (modelShare >= 0) {
        std::snprintf(line, sizeof line, ", %.0f%% of the lit texels the model's", 100 * modelShare);
        text += line;
    }
    // Counts of zero are left out, so a plain bake gets a short line.
    if (unseen) text += ", " + std::to_string(unseen) + " unseen triangles given no texels";
    if (doubled) text += ", " + std::to_string(doubled) + " triangles of open surfaces given both sides";
    if (degenerate) text += ", " + std::to_string(degenerate) + " degenerate triangles dropped";
    for (const std::string& note : notes) text += "; " + note;
    return text;
}

}  // namespace orsk::bake
