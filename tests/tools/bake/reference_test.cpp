// Our bake against Blender's Cycles over every covered texel: the courtyard at a low sun and an
// imported model lit by its own point and spot lights within the agreed error, and each kind of a
// model's light alone over a plane closely (the units and the spot's falloff as Blender has them).
// Skips when Blender is not installed (scripts/install-deps.sh installs it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "model_writer.h"

namespace fs = std::filesystem;

namespace {

std::string run(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    status = pclose(pipe);
    return output;
}

bool haveBlender() {
    int status = 0;
    run("command -v blender", status);
    return status == 0;
}

// A top-level number of the script's JSON line, by key (the same keys also stand inside its
// nested objects, Cycles' noise and the slots, which come first).
double field(const std::string& json, const std::string& key) {
    const std::string quoted = "\"" + key + "\": ";
    int depth = 0;
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '{') ++depth;
        if (json[i] == '}') --depth;
        if (depth == 1 && json.compare(i, quoted.size(), quoted) == 0) return std::stod(json.substr(i + quoted.size()));
    }
    return -1;
}

fs::path freshDirectory(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("orsk-reference-test-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The texels orsk-bake's summary line says it lit ("(N texels lit"), or -1.
double litTexels(const std::string& summary) {
    const size_t end = summary.find(" texels lit");
    const size_t start = summary.rfind('(', end);
    if (end == std::string::npos || start == std::string::npos) return -1;
    return std::stod(summary.substr(start + 1, end - start - 1));
}

// Bakes with orsk-bake's `bakeArguments` and --light-data at 256 x 256 into `dir`, then in Cycles;
// the script's JSON line, or empty (with the failure recorded). `lit` gets the texels ours lit.
std::string bakeBothWays(const std::string& bakeArguments, const fs::path& dir, int samples, int seeds,
                         double* lit = nullptr) {
    int status = 0;
    const std::string baked = run(std::string(ORSK_BAKE_BIN) + " " + bakeArguments + " --lightmap-size 256 "
                                  "--threads 4 --light-data --out " + dir.string(), status);
    EXPECT_EQ(status, 0) << baked;
    if (status != 0) return {};
    if (lit) *lit = litTexels(baked);
    const std::string output = run("blender -b --factory-startup -P " ORSK_REFERENCE_SCRIPT " -- " + dir.string() +
                                   " --samples " + std::to_string(samples) + " --seeds " + std::to_string(seeds) +
                                   " --threads 4", status);
    const size_t line = output.find("REFERENCE {");
    EXPECT_TRUE(status == 0 && line != std::string::npos) << output;
    if (status != 0 || line == std::string::npos) return {};
    const std::string json = output.substr(line, output.find('\n', line) - line);
    std::printf("%s\n", json.c_str());
    return json;
}

// Cycles at 512 samples and two seeds (its own noise is then about 1 % a texel, a little less in
// their mean, which is what ours is held against): mean <= 3 %, 95th percentile <= 10 %.
void expectWithinTheAgreedError(const std::string& bakeArguments, const fs::path& dir, double leastCovered) {
    const std::string json = bakeBothWays(bakeArguments, dir, 512, 2);
    if (json.empty()) return;
    const double mean = field(json, "mean"), p95 = field(json, "p95");
    EXPECT_GT(field(json, "coveredTexels"), leastCovered) << json;
    EXPECT_GE(mean, 0) << json;
    EXPECT_LE(mean, 0.03) << json;
    EXPECT_LE(p95, 0.10) << json;
}

}  // namespace

TEST(CyclesReference, CourtyardAtLowSunIsWithinTheAgreedError) {
    if (!haveBlender()) GTEST_SKIP() << "no blender on PATH (scripts/install-deps.sh installs it)";
    const fs::path dir = freshDirectory("courtyard");
    expectWithinTheAgreedError("--scene courtyard --sun 135,12", dir, 20000);
    fs::remove_all(dir);
}

TEST(CyclesReference, AnImportedModelsOwnLightsAreWithinTheAgreedError) {
    if (!haveBlender()) GTEST_SKIP() << "no blender on PATH (scripts/install-deps.sh installs it)";
    // A block and a wall on a floor of the model's own under a low sun, the wall's shaded side lit
    // by a point light and a spot aimed down past the block, both casting shadows (they bring a
    // quarter of the light, more than half of it on a quarter of the texels). No ground plane: the
    // model's floor is the ground, so no texel lies under the model.
    const fs::path dir = freshDirectory("lights");
    fixture::Model model;
    model.materials = {fixture::flatMaterial({0.7f, 0.65f, 0.6f}), fixture::flatMaterial({0.5f, 0.55f, 0.6f}),
                       fixture::flatMaterial({0.45f, 0.45f, 0.4f})};
    fixture::addQuad(model, {-4, 0, -4}, {-4, 0, 4}, {4, 0, 4}, {4, 0, -4}, 2);
    // Without their bottoms, which stand on the floor.
    fixture::addBox(model, {-1, 0, -1}, {1, 1.2f, 1}, 0, false, 2);
    fixture::addBox(model, {2, 0, -3}, {2.4f, 3, 3}, 1, false, 2);
    fixture::Light point;
    point.position = {0.5f, 2.2f, 1.8f};
    point.intensity = 2500;
    fixture::Light spot;
    spot.type = "spot";
    spot.position = {-1.5f, 3.5f, -2};
    spot.direction = {0.45f, -1, 0.35f};
    spot.intensity = 10000;
    spot.innerCone = 0.35f;
    spot.outerCone = 0.6f;
    model.lights = {point, spot};
    const fs::path file = dir / "lit.gltf";
    fixture::writeGltf(file.string(), model);
    expectWithinTheAgreedError("--import " + file.string() + " --no-ground --sun 300,20", dir / "baked", 20000);
    fs::remove_all(dir);
}

TEST(CyclesReference, EachKindOfLightOverAPlaneMatchesCycles) {
    if (!haveBlender()) GTEST_SKIP() << "no blender on PATH (scripts/install-deps.sh installs it)";
    // A 10 m square facing up with nothing else, under one light that outshines the sun and sky:
    // a wrong unit shows as a bias over the whole square, a wrong falloff as one over the spot's
    // ring. Both are within about 1 % a texel of the formulas here (ours at 256 samples, Cycles at 128).
    fixture::Light point;
    point.position = {1, 3, 0};
    point.intensity = 30000;
    fixture::Light spot = point;
    spot.type = "spot";
    spot.direction = {0.2f, -1, 0};
    // Wide, so the cosine from the axis that Blender's spot has matters.
    spot.innerCone = 0.7f;
    spot.outerCone = 1.1f;
    fixture::Light sun;
    sun.type = "directional";
    sun.direction = {0.3f, -1, 0.5f};
    sun.intensity = 2000;
    struct Case {
        const char* name;
        fixture::Light light;
        bool glowingPanel;
    } cases[] = {{"point", point, false}, {"spot", spot, false}, {"directional", sun, false}, {"glowing-panel", {}, true}};
    const fs::path dir = freshDirectory("plane");
    for (const Case& c : cases) {
        fixture::Model model;
        model.materials = {fixture::flatMaterial({0.5f, 0.5f, 0.5f}), fixture::flatMaterial({0.5f, 0.5f, 0.5f})};
        model.materials[1].emissive = {1, 1, 1};
        fixture::addQuad(model, {-5, 0, -5}, {-5, 0, 5}, {5, 0, 5}, {5, 0, -5}, 0);
        if (c.glowingPanel)
            fixture::addQuad(model, {-2, 2, -2}, {2, 2, -2}, {2, 2, 2}, {-2, 2, 2}, 1);  // facing down
        else
            model.lights = {c.light};
        const fs::path file = dir / "plane.gltf";
        fixture::writeGltf(file.string(), model);
        double lit = -1;
        const std::string json =
            bakeBothWays("--import " + file.string() + " --no-ground --samples 256", dir / c.name, 128, 1, &lit);
        if (json.empty()) continue;
        // The plane is open, so each of its sides (and the panel's) has a square chart of its own:
        // side by side they fill about half the atlas. Cycles bakes nearly every texel we lit (not
        // those whose middle is just off an edge), so the errors are over the whole of each side.
        EXPECT_GT(lit, 0.4 * 256 * 256) << c.name;
        EXPECT_GT(field(json, "coveredTexels"), 0.9 * lit) << c.name << ": " << json;
        EXPECT_NEAR(field(json, "bias"), 0, 0.005) << c.name << ": " << json;
        EXPECT_LE(field(json, "mean"), 0.02) << c.name << ": " << json;
    }
    fs::remove_all(dir);
}
