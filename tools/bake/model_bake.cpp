// Runs an imported model through placement, materials, charts and the light passes, and writes it.
#include "model_bake.h"

#include <chrono>
#include <cstdio>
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

// Turns a model file into a directory holding the lit scene and its viewer. bakeImport drives the
// work: it checks the output directory and the viewer, imports, settles emission, has prepareModel
// build the surfaces, bakes, and encodes every file in memory before writing. Within prepareModel
// the order matters, since orientation comes before the ground plane and the charts need the cut
// triangles from buildMaterials. Charts, surface triangles and drawn triangles all share the index
// order of those cut triangles.
std::vector<uint8_t> readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the viewer '" + path.string() + "'");
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Takes 64 bits so that a count over the limit arrives unwrapped. At three vertices a triangle,
// 715827882 triangles give 2147483646 and pass, while one more gives 2147483649 and throws.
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
    prepared.orientation = orientPieces(model.triangles);
    // Moves the flags out, so the orientation kept in the result is good for its counts but no
    // longer for its open list.
    const std::vector<bool> open = std::move(prepared.orientation.open);
    // Counts the triangles that are two-sided just because their surface is open; those with a
    // double-sided material are left out. It runs before placeModel so that the index t still
    // means a triangle of the file.
    for (size_t t = 0; t < model.triangles.size(); ++t)
        if (open[t] && !model.materials[static_cast<size_t>(model.triangles[t].material)].doubleSided) ++prepared.doubled;
    prepared.turned = placeModel(model, {options.scale, options.ground, options.turnGiven, options.turn}, metresPerUnit);
    // The ground's material is the last one once placeModel has run, so the size must be read
    // after that call. A model with 3 materials gets its ground at index 3.
    if (options.ground) prepared.groundMaterial = static_cast<int>(model.materials.size()) - 1;
    timer.step("place");
    MaterialAtlases materials = buildMaterials(model, threads, open);
    timer.step("materials");
    prepared.warnings.insert(prepared.warnings.end(), materials.warnings.begin(), materials.warnings.end());
    // Each cut triangle brings three vertices of its own, none shared. The cast comes before the
    // multiplication to keep it in 64 bits, and the check comes before the charts so that an
    // oversized model fails sooner.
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
        // One entry is added per model material, in order, so a triangle's material index fits
        // both lists.
        SurfaceMaterial& out = surfaces.materials.emplace_back();
        out.albedo = material.colour;
        out.emission = material.emission;
    }
    // A textured material's light bounces off its texture's colour.
    for (size_t m = 0; m < model.materials.size(); ++m)
        if (model.materials[m].texture >= 0)
            surfaces.materials[m].albedo = averageColour(model.images[static_cast<size_t>(model.materials[m].texture)]) *
                                           model.materials[m].colour;
    // Read after the loop above, which may replace an albedo with its texture's average. Without a
    // ground plane the index is -1 and horizonAlbedo keeps its default.
    if (prepared.groundMaterial >= 0)
        prepared.horizonAlbedo = surfaces.materials[static_cast<size_t>(prepared.groundMaterial)].albedo;
    surfaces.triangles.resize(materials.triangles.size());
    prepared.drawn.resize(materials.triangles.size());
    // Splits each cut triangle in two: geometry, chart and material go to the light passes, and
    // the base texture's coordinates and slot go to the drawn list. Both keep index i, so the
    // halves can be matched again.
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

// The count of pieces turned outward appears just inside the rewound note, as in "12 triangles
// rewound to face as their piece does (1 closed piece turned outward)".
std::vector<std::string> preparationNotes(const PreparedModel& prepared) {
    std::vector<std::string> notes;
    auto count = [](size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
    if (prepared.turned != 0) {
        char turn[64];
        std::snprintf(turn, sizeof turn, "turned %g degrees about the up axis", static_cast<double>(prepared.turned));
        notes.push_back(turn);
    }
    const Orientation& o = prepared.orientation;
    if (o.rewound) {
        std::string note = count(o.rewound, "triangle", "triangles") + " rewound to face as their piece does";
        if (o.turnedOut) note += " (" + count(o.turnedOut, "closed piece", "closed pieces") + " turned outward)";
        notes.push_back(note);
    }
    if (o.unorientable) notes.push_back(count(o.unorientable, "piece", "pieces") + " that cannot be wound one way");
    if (o.normalsTurned) notes.push_back(count(o.normalsTurned, "triangle's", "triangles'") + " normals turned to their winding");
    return notes;
}

// Must run before prepareModel, which copies each material's emission into the surfaces. A
// negative `emission` leaves the choice to the format: -1 with formatMeansLight false clears all
// emission, and the note then names the option that would keep it.
std::string applyEmission(Model& model, int emission, bool formatMeansLight, const std::string& format) {
    size_t emitting = 0;
    for (const ModelMaterial& material : model.materials)
        if (material.emission.x > 0 || material.emission.y > 0 || material.emission.z > 0) ++emitting;
    const std::string materials = std::to_string(emitting) + (emitting == 1 ? " material" : " materials");
    // With no emitting material even an `emission` of 1 falls through, so the note never claims
    // light that is not there.
    if (emitting > 0 && (emission == 1 || (emission < 0 && formatMeansLight)))
        return materials + (emitting == 1 ? " emits" : " emit") + " light";
    for (ModelMaterial& material : model.materials) material.emission = {};
    if (emitting == 0 || emission == 0) return "no material emits light" + std::string(emitting ? " (--emission off)" : "");
    return "no material emits light (" + format + "'s emissive colour of " + materials +
           " is a shading term; --emission on lights the scene with it)";
}

std::string viewerBesideThisProgram() {
    std::error_code error;
    // Linux keeps a link to the running executable here. Resolving it means that a start through a
    // symlink still looks beside the real file; if that fails, the bare name is looked up in the
    // current directory.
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
    // Remembered because it decides both whether the directory is created later and whether a
    // failed write may delete it.
    const bool made = !fs::exists(outDir, error);
    if (made) {
        // A plain name such as "out" has an empty parent path, so the current directory is checked
        // instead. The parent must exist because create_directory makes one level only.
        const fs::path parent = outDir.has_parent_path() ? outDir.parent_path() : fs::path(".");
        if (!fs::is_directory(parent, error)) throw std::runtime_error("cannot make '" + options.outDir + "': '" + parent.string() + "' is not a directory");
    } else {
        checkOutputDirectory(options.outDir);
    }
    std::error_code viewerError;
    // Checked before the import so that a missing viewer does not surface after a long bake.
    if (!fs::is_regular_file(viewerPath, viewerError))
        throw std::runtime_error("cannot find the viewer to copy at '" + viewerPath + "'");

    StepTimer timer;
    ImportResult imported = importModel(options.importPath, upAxisNamed(options.up));
    timer.step("import");
    std::vector<std::string> notes{"up " + upAxisName(imported.up) + ": " + imported.upReason};
    notes.push_back(applyEmission(imported.model, options.emission, imported.emissionIsLight, imported.format));
    // Taken before the model is moved away on the next line. It is the file's own count, without
    // the ground plane, cuts or second sides that report.triangles may include.
    const size_t triangles = imported.model.triangles.size();
    PreparedModel prepared = prepareModel(std::move(imported.model), imported.metresPerUnit, options, threads);
    if (warn)
        for (const std::string& warning : prepared.warnings) warn(warning);
    for (std::string& note : preparationNotes(prepared)) notes.push_back(std::move(note));
    BakedLight baked = bakeLight(prepared, options, threads, progress);
    timer.step("bake");

    std::vector<FileBlob> files = sceneFiles(prepared, baked, threads);
    if (options.lightData)
        for (FileBlob& blob : encodeLightData(prepared.surfaces, baked.light, baked.lightmap)) files.push_back(std::move(blob));
    // The viewer is read into memory with the rest, so a failure to read it also comes before a
    // new directory is made.
    files.push_back({"orsk-multipass", readWhole(viewerPath)});
    timer.step("encode");
    try {
        if (made && !fs::create_directory(outDir, error))
            throw std::runtime_error("cannot make '" + options.outDir + "': " + error.message());
        writeFiles(options.outDir, files, threads);
        // Replaces the copy's permissions with 0755, as it has to be executable to open the scene.
        fs::permissions(outDir / "orsk-multipass", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                      fs::perms::others_read | fs::perms::others_exec);
    } catch (const std::exception&) {
        // The error_code overload reports a failed removal without throwing, so the exception
        // passed on is still the one that explains the failure.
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
    report.notes = std::move(notes);
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

}  // namespace orsk::bake
