// Runs an imported model through placement, materials, charts and the light passes, and writes it.
#include "model_bake.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "bake.h"
#include "import.h"
#include "light_data.h"
#include "placement.h"
#include "timing.h"

namespace orsk::bake {

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the viewer '" + path.string() + "'");
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

void checkVertexCount(uint64_t vertices) {
    if (vertices > ViewerVertexLimit)
        throw std::runtime_error("the model needs " + std::to_string(vertices) +
                                 " vertices; the viewer takes at most 2147483647 (a signed 32-bit count)");
}

PreparedModel prepareModel(Model model, float metresPerUnit, const BakeOptions& options, int threads) {
    StepTimer timer;
    PreparedModel prepared;
    prepared.degenerate = model.degenerate;
    prepared.warnings = model.warnings;
    // Found before the ground plane is added, which stays one-sided.
    const std::vector<bool> open = seenFromBehind(model.triangles);
    for (size_t t = 0; t < model.triangles.size(); ++t)
        if (open[t] && !model.materials[static_cast<size_t>(model.triangles[t].material)].doubleSided) ++prepared.doubled;
    placeModel(model, {options.scale, options.ground}, metresPerUnit);
    if (options.ground) prepared.groundMaterial = static_cast<int>(model.materials.size()) - 1;
    timer.step("place");
    MaterialAtlases materials = buildMaterials(model, threads, open);
    timer.step("materials");
    prepared.warnings.insert(prepared.warnings.end(), materials.warnings.begin(), materials.warnings.end());
    checkVertexCount(static_cast<uint64_t>(materials.triangles.size()) * 3);
    std::vector<ChartInput> inputs(materials.triangles.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        for (int k = 0; k < 3; ++k) inputs[i].position[k] = materials.triangles[i].geometry.position[k];
    prepared.charting = buildCharts(inputs, threads);
    timer.step("charts");

    Surfaces& surfaces = prepared.surfaces;
    surfaces.charts = prepared.charting.charts;
    surfaces.lights = model.lights;
    // A double-sided material's triangles, and an open surface's, come as two one-sided ones, each
    // side with its own chart and light, so to the light passes every material is one-sided.
    for (const ModelMaterial& material : model.materials) {
        SurfaceMaterial& out = surfaces.materials.emplace_back();
        out.albedo = material.colour;
        out.emission = material.emission;
    }
    // A textured material's light bounces off its texture's colour.
    for (size_t m = 0; m < model.materials.size(); ++m)
        if (model.materials[m].texture >= 0)
            surfaces.materials[m].albedo = averageColour(model.images[static_cast<size_t>(model.materials[m].texture)]) *
                                           model.materials[m].colour;
    if (prepared.groundMaterial >= 0)
        prepared.horizonAlbedo = surfaces.materials[static_cast<size_t>(prepared.groundMaterial)].albedo;
    surfaces.triangles.resize(materials.triangles.size());
    prepared.drawn.resize(materials.triangles.size());
    for (size_t i = 0; i < materials.triangles.size(); ++i) {
        SurfaceTriangle& out = surfaces.triangles[i];
        const TexturedTriangle& in = materials.triangles[i];
        for (int k = 0; k < 3; ++k) {
            out.position[k] = in.geometry.position[k];
            out.normal[k] = in.geometry.normal[k];
            out.chartUv[k] = prepared.charting.uv[i][static_cast<size_t>(k)];
            prepared.drawn[i].baseUv[k] = in.atlasUv[k];
        }
        out.chart = prepared.charting.chart[i];
        out.material = in.geometry.material;
        prepared.drawn[i].slot = in.slot;
    }
    prepared.textures = std::move(materials.images);
    return prepared;
}

std::string viewerBesideThisProgram() {
    std::error_code error;
    const fs::path self = fs::canonical("/proc/self/exe", error);
    if (error) return "orsk-multipass";
    return (self.parent_path() / "orsk-multipass").string();
}

BakeReport bakeImport(const BakeOptions& options, const std::string& viewerPath,
                      const std::function<void(const std::string&)>& warn, const std::function<void(double)>& progress) {
    const auto start = std::chrono::steady_clock::now();
    const int threads = workerThreads(options);
    // The output folder: made here if its parent exists, and gone again if the bake fails.
    std::error_code error;
    const fs::path outDir = options.outDir;
    bool made = !fs::exists(outDir, error);
    if (made) {
        const fs::path parent = outDir.has_parent_path() ? outDir.parent_path() : fs::path(".");
        if (!fs::is_directory(parent, error)) throw std::runtime_error("cannot make '" + options.outDir + "': '" + parent.string() + "' is not a directory");
    } else {
        checkOutputDirectory(options.outDir);
    }
    std::error_code viewerError;
    if (!fs::is_regular_file(viewerPath, viewerError))
        throw std::runtime_error("cannot find the viewer to copy at '" + viewerPath + "'");

    StepTimer timer;
    const UpAxis up = options.up == 'y' ? UpAxis::Y : options.up == 'z' ? UpAxis::Z : UpAxis::FromFile;
    ImportResult imported = importModel(options.importPath, up);
    timer.step("import");
    const size_t triangles = imported.model.triangles.size();
    PreparedModel prepared = prepareModel(std::move(imported.model), imported.metresPerUnit, options, threads);
    if (warn)
        for (const std::string& warning : prepared.warnings) warn(warning);
    BakedLight baked = bakeLight(prepared, options, threads, progress);
    timer.step("bake");

    std::vector<FileBlob> files = sceneFiles(prepared, baked, threads);
    if (options.lightData)
        for (FileBlob& blob : encodeLightData(prepared.surfaces, baked.light, baked.lightmap)) files.push_back(std::move(blob));
    files.push_back({"orsk-multipass", readWhole(viewerPath)});
    timer.step("encode");
    try {
        // create_directory answers false with no error when the folder is there already: something
        // else made it while this bake ran, and it is not ours to remove.
        if (made && !fs::create_directory(outDir, error)) {
            made = false;
            throw std::runtime_error("cannot make '" + options.outDir + "': " +
                                     (error ? error.message() : std::string("it was made by someone else during the bake")));
        }
        writeFiles(options.outDir, files, threads);
        fs::permissions(outDir / "orsk-multipass", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                      fs::perms::others_read | fs::perms::others_exec);
    } catch (const std::exception&) {
        if (made) fs::remove_all(outDir, error);
        throw;
    }
    timer.step("write");

    BakeReport report;
    report.triangles = prepared.surfaces.triangles.size();
    report.charts = prepared.surfaces.charts.size();
    report.lightmapSize = baked.atlas.size;
    report.litTexels = baked.lightmap.litTexels;
    report.rays = baked.lightmap.rays;
    report.worstStretch = prepared.charting.worstStretch;
    report.degenerate = prepared.degenerate;
    report.doubled = prepared.doubled;
    report.imported = triangles;
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

}  // namespace orsk::bake
