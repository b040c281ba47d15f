// An imported model's first stages: the file read, placed, textured and charted.
#include "pipeline/model_source.h"

#include <filesystem>
#include <stdexcept>

#include "base/timing.h"
#include "import/import.h"
#include "import/placement.h"

namespace orsk::bake {

namespace {

namespace fs = std::filesystem;

void readModel(BakeWork& work) {
    const char up = work.options.up;
    ImportResult imported = importModel(work.options.importPath, up == 'y'   ? UpAxis::Y
                                                                 : up == 'z' ? UpAxis::Z
                                                                             : UpAxis::FromFile);
    work.model.read = imported.model.triangles.size();
    // The model's textures are never written over, even with --force.
    work.rules.neverReplace.insert(work.rules.neverReplace.end(), imported.model.sourceFiles.begin(),
                                   imported.model.sourceFiles.end());
    work.output.checkNames(work.outputNames, work.rules);
    work.model.model = std::move(imported.model);
    work.model.metresPerUnit = imported.metresPerUnit;
}

void prepareModelSurfaces(BakeWork& work) { placeAndTexture(work.model, work.options, work.threads); }

void chartModelSurfaces(BakeWork& work) {
    chartModel(work.model, work.threads);
    if (work.hooks.warn)
        for (const std::string& warning : work.model.prepared.warnings) work.hooks.warn(warning);
    work.scene = std::move(static_cast<PreparedScene&>(work.model.prepared));
    work.worstStretch = work.model.prepared.charting.worstStretch;
}

// The light passes see every material one-sided: a double-sided material's triangles, and an open
// surface's, come as two one-sided ones, each side with its own chart and light. A textured
// material's light bounces off its texture's colour.
std::vector<SurfaceMaterial> surfaceMaterials(const Model& model) {
    std::vector<SurfaceMaterial> materials;
    for (const ModelMaterial& material : model.materials) {
        SurfaceMaterial& out = materials.emplace_back();
        out.albedo = material.colour;
        out.emission = material.emission;
        if (material.texture >= 0)
            out.albedo = averageColour(model.images[static_cast<size_t>(material.texture)]) * material.colour;
    }
    return materials;
}

}  // namespace

const BakeSource ModelSource{"model", true, readModel, prepareModelSurfaces, chartModelSurfaces};

void checkVertexCount(uint64_t vertices) {
    if (vertices > ViewerVertexLimit)
        throw std::runtime_error("the model needs " + std::to_string(vertices) +
                                 " vertices; the viewer takes at most 2147483647 (a signed 32-bit count)");
}

void placeAndTexture(ModelWork& work, const BakeOptions& options, int threads) {
    StepTimer timer;
    Model& model = work.model;
    PreparedModel& prepared = work.prepared;
    prepared.degenerate = model.degenerate;
    prepared.warnings = model.warnings;
    // Found before the ground plane is added, which stays one-sided.
    work.open = openTriangles(model.triangles);
    for (size_t t = 0; t < model.triangles.size(); ++t)
        if (work.open[t] && !model.materials[static_cast<size_t>(model.triangles[t].material)].doubleSided)
            ++prepared.doubled;
    placeModel(model, {options.scale, options.ground}, work.metresPerUnit);
    if (options.ground) prepared.groundMaterial = static_cast<int>(model.materials.size()) - 1;
    timer.step("place");
    work.materials = buildMaterials(model, threads, work.open);
    timer.step("materials");
    prepared.warnings.insert(prepared.warnings.end(), work.materials.warnings.begin(), work.materials.warnings.end());
    checkVertexCount(static_cast<uint64_t>(work.materials.triangles.size()) * 3);
}

void chartModel(ModelWork& work, int threads) {
    const std::vector<TexturedTriangle>& textured = work.materials.triangles;
    PreparedModel& prepared = work.prepared;
    std::vector<ChartInput> inputs(textured.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        for (int k = 0; k < 3; ++k) inputs[i].position[k] = textured[i].geometry.position[k];
    prepared.charting = buildCharts(inputs, threads);

    Surfaces& surfaces = prepared.surfaces;
    surfaces.charts = prepared.charting.charts;
    surfaces.lights = work.model.lights;
    surfaces.materials = surfaceMaterials(work.model);
    if (prepared.groundMaterial >= 0)
        prepared.horizonAlbedo = surfaces.materials[static_cast<size_t>(prepared.groundMaterial)].albedo;
    surfaces.triangles.resize(textured.size());
    prepared.drawn.resize(textured.size());
    for (size_t i = 0; i < textured.size(); ++i) {
        SurfaceTriangle& out = surfaces.triangles[i];
        const TexturedTriangle& in = textured[i];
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
    prepared.textures = std::move(work.materials.images);
}

PreparedModel prepareModel(Model model, float metresPerUnit, const BakeOptions& options, int threads) {
    ModelWork work;
    work.model = std::move(model);
    work.metresPerUnit = metresPerUnit;
    placeAndTexture(work, options, threads);
    chartModel(work, threads);
    return std::move(work.prepared);
}

std::string viewerBesideThisProgram() {
    std::error_code error;
    const fs::path self = fs::canonical("/proc/self/exe", error);
    if (error) return "orsk-multipass";
    return (self.parent_path() / "orsk-multipass").string();
}

}  // namespace orsk::bake
