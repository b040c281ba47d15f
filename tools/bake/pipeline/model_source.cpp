// An imported model's first stages: the file read, placed, textured and charted.
#include "pipeline/model_source.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "base/timing.h"
#include "import/import.h"
#include "import/placement.h"
#include "light/unseen.h"

namespace orsk::bake {

namespace {

namespace fs = std::filesystem;

// Turns a model file into the surfaces, drawn triangles and textures that the later stages bake.
// The four functions listed in ModelSource run in order on one shared ModelWork: the model is
// read, then placed and textured, then searched for unseen triangles, then charted, and the
// finished scene is moved to work.scene. Up to the materials step triangles are indexed as in the
// model; after it the unseen flags, charts, surfaces and drawn triangles all share the index of
// the textured triangles. prepareModel runs the same steps after reading for a caller that has no
// BakeWork.
void readModel(BakeWork& work) {
    ImportResult imported = importModel(work.options.importPath, upAxisNamed(work.options.up));
    work.model.notes = {"up " + upAxisName(imported.up) + ": " + imported.upReason};
    work.model.notes.push_back(applyEmission(imported.model, work.options.emission, imported.emissionIsLight, imported.format));
    work.model.read = imported.model.triangles.size();
    // The model's textures are never written over, even with --force.
    work.output.checkNeverReplaced(work.outputNames, imported.model.sourceFiles);
    // Moved only now, because the emission, the triangle count and the source files above are all
    // taken from imported.model.
    work.model.model = std::move(imported.model);
    work.model.metresPerUnit = imported.metresPerUnit;
}

void prepareModelSurfaces(BakeWork& work) {
    placeAndTexture(work.model, work.options, work.threads);
    for (std::string& note : preparationNotes(work.model.prepared)) work.model.notes.push_back(std::move(note));
}

void findModelSurfacesUnseen(BakeWork& work) { findModelUnseen(work.model, work.threads); }

void chartModelSurfaces(BakeWork& work) {
    chartModel(work.model, work.threads, work.options.lightmapSize);
    // Warnings are passed on here because placing and texturing have both added theirs by this
    // stage.
    if (work.hooks.warn)
        for (const std::string& warning : work.model.prepared.warnings) work.hooks.warn(warning);
    // The cast moves just the PreparedScene part. The charting belongs to PreparedModel itself, so
    // its stretch can still be read on the next line.
    work.scene = std::move(static_cast<PreparedScene&>(work.model.prepared));
    work.worstStretch = work.model.prepared.charting.worstStretch;
}

// The light passes see every material one-sided: a double-sided material's triangles, and an open
// surface's, come as two one-sided ones, each side with its own chart and light. A textured
// material's light bounces off its texture's colour.
std::vector<SurfaceMaterial> surfaceMaterials(const Model& model) {
    // One entry per model material in the same order, so a triangle's material index is valid in
    // both lists.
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

const BakeSource ModelSource{"model", true, readModel, prepareModelSurfaces, findModelSurfacesUnseen, chartModelSurfaces};

// With three vertices a triangle, 715827882 triangles need 2147483646 vertices and pass; one more
// triangle is refused.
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
    prepared.orientation = orientPieces(model.triangles);
    // The flags move to the work, where the materials step takes them; the rest of the orientation
    // stays behind for the summary's notes.
    work.open = std::move(prepared.orientation.open);
    // An open triangle whose material is already double-sided is not counted, since it gets its
    // second side from the material and not for being open.
    for (size_t t = 0; t < model.triangles.size(); ++t)
        if (work.open[t] && !model.materials[static_cast<size_t>(model.triangles[t].material)].doubleSided)
            ++prepared.doubled;
    const PlacedModel placed = placeModel(
        model, {options.scale, options.ground, options.turnGiven, options.turn, options.sunAzimuth, options.sunElevation},
        work.metresPerUnit);
    prepared.turned = placed.turned;
    prepared.ground = placed.ground;
    // The ground's material is taken to be the last in the list, so placeModel has to append it
    // there and nothing may be added after it before this line. Without a ground the index stays
    // -1, which no triangle's material should equal.
    if (options.ground) prepared.groundMaterial = static_cast<int>(model.materials.size()) - 1;
    timer.step("place");
    work.materials = buildMaterials(model, threads, work.open, prepared.groundMaterial);
    timer.step("materials");
    prepared.warnings.insert(prepared.warnings.end(), work.materials.warnings.begin(), work.materials.warnings.end());
    // Checked on the textured triangles and not on the file's, because a triangle given both sides
    // counts twice. The product is formed in 64 bits so that it cannot wrap before the comparison.
    checkVertexCount(static_cast<uint64_t>(work.materials.triangles.size()) * 3);
}

void findModelUnseen(ModelWork& work, int threads) {
    UnseenQuery query;
    const int ground = work.prepared.groundMaterial;
    for (const TexturedTriangle& triangle : work.materials.triangles) {
        query.triangles.push_back({triangle.geometry.position[0], triangle.geometry.position[1], triangle.geometry.position[2]});
        // Ground triangles go into the query as well but are no candidates, which keeps the
        // answer's indices equal to the textured triangles' own.
        query.candidate.push_back(triangle.geometry.material != ground);
    }
    // Without a ground plane the query keeps its own default for the ground's height.
    if (ground >= 0) query.ground = work.prepared.ground.centre.y;
    work.unseen = findUnseen(query, threads);
}

// The ground as one chart of its own after the model's.
void chartGround(const std::vector<TexturedTriangle>& textured, const std::vector<size_t>& groundTriangles,
                 int lightmapSize, PreparedModel& prepared) {
    Charting& charting = prepared.charting;
    // Taken before the chart is appended, so it is the position the chart will have. The
    // per-triangle chart and uv lists must already span all textured triangles, as chartModel sees
    // to.
    const int index = static_cast<int>(charting.charts.size());
    SurfaceChart chart;
    chart.texelScale = BandTexelScale;
    chart.skirt = groundSkirt(lightmapSize);
    // The box starts inside out, so the first corner sets both its ends and no starting value can
    // survive in it.
    chart.min = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    chart.max = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
    for (size_t i : groundTriangles) {
        charting.chart[i] = index;
        for (int k = 0; k < 3; ++k) {
            const Vec2 uv = groundChartUv(prepared.ground, textured[i].geometry.position[k]);
            charting.uv[i][static_cast<size_t>(k)] = uv;
            chart.min = {std::min(chart.min.x, uv.x), std::min(chart.min.y, uv.y)};
            chart.max = {std::max(chart.max.x, uv.x), std::max(chart.max.y, uv.y)};
        }
    }
    charting.charts.push_back(chart);
    prepared.groundCharts = 1;
}

void chartModel(ModelWork& work, int threads, int lightmapSize) {
    const std::vector<TexturedTriangle>& textured = work.materials.triangles;
    PreparedModel& prepared = work.prepared;
    // The model's triangles are charted together; the ground is laid out already.
    std::vector<ChartInput> inputs;
    std::vector<size_t> modelTriangles, groundTriangles;
    for (size_t i = 0; i < textured.size(); ++i) {
        // Triangles beyond the end of the unseen list count as seen, so an empty list charts
        // everything. Those skipped here go into neither list and keep the chart -1 assigned
        // below.
        if (i < work.unseen.size() && work.unseen[i]) continue;
        (textured[i].geometry.material == prepared.groundMaterial ? groundTriangles : modelTriangles).push_back(i);
    }
    inputs.resize(modelTriangles.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            inputs[i].position[k] = textured[modelTriangles[i]].geometry.position[k];
            inputs[i].normal[static_cast<size_t>(k)] = textured[modelTriangles[i]].geometry.normal[k];
        }
    Charting charted = buildCharts(inputs, threads);
    // The per-triangle results are taken out first, because they follow the shorter input list;
    // the charts and the stretch then move across whole, and the lists are rebuilt at full length.
    const std::vector<int> chartOf = std::move(charted.chart);
    const std::vector<std::array<Vec2, 3>> uvOf = std::move(charted.uv);
    prepared.charting = std::move(charted);
    prepared.charting.chart.assign(textured.size(), -1);
    prepared.charting.uv.assign(textured.size(), {});
    // Scatters the results back to the textured indices. With five triangles, of which 1 is unseen
    // and 4 is ground, modelTriangles is {0, 2, 3}, so chartOf[1] goes to triangle 2.
    for (size_t i = 0; i < modelTriangles.size(); ++i) {
        prepared.charting.chart[modelTriangles[i]] = chartOf[i];
        prepared.charting.uv[modelTriangles[i]] = uvOf[i];
    }
    // Has to follow the assignments above, which would wipe the ground's entries, and come before
    // the charts are copied into the surfaces, which would otherwise lack the ground's.
    if (!groundTriangles.empty()) chartGround(textured, groundTriangles, lightmapSize, prepared);

    Surfaces& surfaces = prepared.surfaces;
    surfaces.charts = prepared.charting.charts;
    surfaces.lights = work.model.lights;
    surfaces.materials = surfaceMaterials(work.model);
    // The land beyond the scene takes the ground material's mean colour; with no ground the
    // default albedo stays.
    if (prepared.groundMaterial >= 0)
        prepared.horizonAlbedo = surfaces.materials[static_cast<size_t>(prepared.groundMaterial)].albedo;
    // Where the evenly lit ground reads its light: on the rim of the part that is not, so the two
    // meet without a step.
    const Ground& ground = prepared.ground;
    prepared.evenAt = groundChartUv(ground, ground.centre + Vec3{EvenReach * ground.halfX, 0, 0});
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
        // The triangle's centre decides for the whole of it, so a ground triangle is lit either
        // evenly or from its own chart, not partly each way.
        prepared.drawn[i].evenLight = in.geometry.material == prepared.groundMaterial &&
                                      evenlyLit(prepared.ground, (out.position[0] + out.position[1] + out.position[2]) * (1.0f / 3));
    }
    prepared.textures = std::move(work.materials.images);
    dropUnseen(prepared, work.unseen);
}

std::vector<std::string> preparationNotes(const PreparedModel& prepared) {
    std::vector<std::string> notes;
    auto count = [](size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
    if (prepared.turned != 0) {
        char turn[64];
        std::snprintf(turn, sizeof turn, "turned %g degrees about the up axis", static_cast<double>(prepared.turned));
        notes.push_back(turn);
    }
    const Orientation& o = prepared.orientation;
    // Pieces turned outward are mentioned only as part of the rewinding note, so they give no note
    // of their own when nothing was rewound.
    if (o.rewound) {
        std::string note = count(o.rewound, "triangle", "triangles") + " rewound to face as their piece does";
        if (o.turnedOut) note += " (" + count(o.turnedOut, "closed piece", "closed pieces") + " turned outward)";
        notes.push_back(note);
    }
    if (o.unorientable) notes.push_back(count(o.unorientable, "piece", "pieces") + " that cannot be wound one way");
    if (o.normalsTurned) notes.push_back(count(o.normalsTurned, "triangle's", "triangles'") + " normals turned to their winding");
    return notes;
}

std::string applyEmission(Model& model, int emission, bool formatMeansLight, const std::string& format) {
    size_t emitting = 0;
    // Counted before any emission is cleared, since the summary names the number in either case.
    // One colour channel above zero is enough.
    for (const ModelMaterial& material : model.materials)
        if (material.emission.x > 0 || material.emission.y > 0 || material.emission.z > 0) ++emitting;
    const std::string materials = std::to_string(emitting) + (emitting == 1 ? " material" : " materials");
    // An explicit 1 wins over the format; at -1 the format decides. Two emitting materials at -1
    // in a format that means light give "2 materials emit light" and stay as they are.
    if (emitting > 0 && (emission == 1 || (emission < 0 && formatMeansLight)))
        return materials + (emitting == 1 ? " emits" : " emit") + " light";
    // Reached when the light is switched off, the format does not mean it, or nothing emits;
    // clearing is harmless in the last case. Only a format's shading term earns the longer text
    // with its hint.
    for (ModelMaterial& material : model.materials) material.emission = {};
    if (emitting == 0 || emission == 0) return "no material emits light" + std::string(emitting ? " (--emission off)" : "");
    return "no material emits light (" + format + "'s emissive colour of " + materials +
           " is a shading term; --emission on lights the scene with it)";
}

// Emission is used as the caller left it, and warnings stay in the result because there is no hook
// to send them to.
PreparedModel prepareModel(Model model, float metresPerUnit, const BakeOptions& options, int threads) {
    ModelWork work;
    work.model = std::move(model);
    work.metresPerUnit = metresPerUnit;
    placeAndTexture(work, options, threads);
    findModelUnseen(work, threads);
    chartModel(work, threads, options.lightmapSize);
    // A member of a local is not moved implicitly on return, so without std::move the whole
    // prepared model would be copied.
    return std::move(work.prepared);
}

std::string viewerBesideThisProgram() {
    std::error_code error;
    // The canonical path follows symbolic links, so a link to the program elsewhere still leads to
    // the folder that really holds it. If it cannot be resolved, the bare file name is returned.
    const fs::path self = fs::canonical("/proc/self/exe", error);
    if (error) return "orsk-multipass";
    return (self.parent_path() / "orsk-multipass").string();
}

}  // namespace orsk::bake
