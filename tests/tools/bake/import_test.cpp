// The importer on models written by the tests: files of each format read the same and wound as the
// viewer culls, placement in the start view, tiled textures, charts, the bake's charts and padding,
// light through an opening, and bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "unwrap/charts.h"
#include "import/import.h"
#include "import/materials.h"
#include "output/output.h"
#include "pipeline/model_source.h"
#include "model_writer.h"
#include "import/placement.h"

namespace fs = std::filesystem;
using namespace orsk::bake;

namespace {

fs::path testDirectory() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("orsk-import-") + info->test_suite_name() + "-" + info->name() + "-" +
                       std::to_string(::getpid());
    std::replace(name.begin(), name.end(), '/', '-');
    fs::path dir = fs::temp_directory_path() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

Vec3 windingNormal(const ModelTriangle& triangle) {
    return normalize(cross(triangle.position[2] - triangle.position[0], triangle.position[1] - triangle.position[0]));
}

Vec3 centroid(const Vec3* p) { return (p[0] + p[1] + p[2]) * (1.0f / 3); }

// A box of 2 x 1 x 3 with its corner at the origin, in the file's own axes.
fixture::Model boxFile(fixture::Float3 hi = {2, 1, 3}) {
    fixture::Model model;
    fixture::addBox(model, {0, 0, 0}, hi, 0);
    return model;
}

struct FormatCase {
    const char* name;
    void (*write)(const std::string&, const fixture::Model&);
    const char* extension;
};

void writeColladaY(const std::string& path, const fixture::Model& model) { fixture::writeCollada(path, model, "Y_UP"); }

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, ABoxReadsAsTwelveTrianglesWoundClockwiseSeenFromOutside) {
    const fs::path file = testDirectory() / (std::string("box.") + GetParam().extension);
    GetParam().write(file.string(), boxFile());
    ImportResult imported = importModel(file.string());
    const Model& model = imported.model;
    ASSERT_EQ(model.triangles.size(), 12u);
    Vec3 lo, hi;
    modelBounds(model, lo, hi);
    EXPECT_NEAR(hi.x - lo.x, 2, 1e-5);
    EXPECT_NEAR(hi.y - lo.y, 1, 1e-5);
    EXPECT_NEAR(hi.z - lo.z, 3, 1e-5);
    const Vec3 middle = (lo + hi) * 0.5f;
    for (const ModelTriangle& triangle : model.triangles) {
        // The viewer culls front faces, so what shows is wound clockwise seen from outside:
        // the clockwise normal points away from the box's middle.
        EXPECT_GT(dot(windingNormal(triangle), centroid(triangle.position) - middle), 0);
        for (Vec3 normal : triangle.normal) EXPECT_GT(dot(normal, windingNormal(triangle)), 0.99f);
    }
}

INSTANTIATE_TEST_SUITE_P(Importer, Formats,
                         ::testing::Values(FormatCase{"glTF", fixture::writeGltf, "gltf"},
                                           FormatCase{"OBJ", fixture::writeObj, "obj"},
                                           FormatCase{"Collada", writeColladaY, "dae"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Importer, UpAxisComesFromTheFileOrTheCommandLine) {
    const fs::path dir = testDirectory();
    // Tall along z: upright in a Z-up file.
    fixture::writeCollada((dir / "tall.dae").string(), boxFile({1, 1, 4}), "Z_UP");
    fixture::writeObj((dir / "tall.obj").string(), boxFile({1, 1, 4}));
    struct Case {
        const char* file;
        UpAxis up;
        float height;
    } cases[] = {{"tall.dae", UpAxis::FromFile, 4}, {"tall.obj", UpAxis::FromFile, 1}, {"tall.obj", UpAxis::Z, 4},
                 {"tall.obj", UpAxis::Y, 1}};
    for (const Case& c : cases) {
        ImportResult imported = importModel((dir / c.file).string(), c.up);
        Vec3 lo, hi;
        modelBounds(imported.model, lo, hi);
        EXPECT_NEAR(hi.y - lo.y, c.height, 1e-5) << c.file;
        for (const ModelTriangle& triangle : imported.model.triangles)
            EXPECT_GT(dot(windingNormal(triangle), centroid(triangle.position) - (lo + hi) * 0.5f), 0) << c.file;
    }
}

TEST(Importer, AGltfFilesLightsKeepTheirKindPlaceDirectionAndCones) {
    // glTF gives a spot's cones from its axis to its edge, as the light passes take them; its
    // lights point along their node's -z, here turned by the node's rotation.
    const fs::path dir = testDirectory();
    fixture::Model model = boxFile({1, 1, 1});
    fixture::Light spot;
    spot.type = "spot";
    spot.position = {0.5f, 3, 0.5f};
    spot.direction = {0.6f, -0.8f, 0};
    spot.innerCone = 0.3f;
    spot.outerCone = 0.6f;
    fixture::Light sun;
    sun.type = "directional";
    sun.direction = {0, -1, 0};
    model.lights = {spot, sun};
    fixture::writeGltf((dir / "lit.gltf").string(), model);
    const ImportResult imported = importModel((dir / "lit.gltf").string());
    ASSERT_EQ(imported.model.lights.size(), 2u);
    const SurfaceLight& read = imported.model.lights[0];
    EXPECT_EQ(read.kind, LightKind::Spot);
    EXPECT_NEAR(read.innerCone, 0.3f, 1e-5);
    EXPECT_NEAR(read.outerCone, 0.6f, 1e-5);
    EXPECT_NEAR(read.position.y, 3, 1e-5);
    EXPECT_NEAR(read.direction.x, 0.6f, 1e-4);
    EXPECT_NEAR(read.direction.y, -0.8f, 1e-4);
    EXPECT_EQ(imported.model.lights[1].kind, LightKind::Directional);
    EXPECT_NEAR(imported.model.lights[1].direction.y, -1, 1e-4);
}

// Where a world point lands on a 4:3 screen from the start view, in -1..1 both ways.
bool inStartView(Vec3 p) {
    const Vec3 eye = p - StartEye;
    if (eye.x <= 0.1f) return false;
    const float slope = std::tan(30 * std::numbers::pi_v<float> / 180);
    return std::abs(eye.y / eye.x) <= slope && std::abs(eye.z / eye.x) <= slope * 4 / 3;
}

TEST(Placement, TheModelRestsOnTheGroundCentredAndWholeInTheStartView) {
    struct Case {
        const char* name;
        Placement placement;
        fixture::Float3 size;  // metres
        float expectedLargest;
    } cases[] = {{"fitted object", {0, false}, {0.3f, 0.2f, 0.5f}, FitSize},
                 {"fitted tall tower", {0, false}, {1, 9, 1}, FitSize},
                 {"building at walking scale", {WalkScale, false}, {12, 8, 20}, 20 * WalkScale}};
    const fs::path dir = testDirectory();
    for (const Case& c : cases) {
        fixture::Model file;
        fixture::addBox(file, {-5, 3, 7}, {-5 + c.size[0], 3 + c.size[1], 7 + c.size[2]}, 0);
        fixture::writeGltf((dir / "box.gltf").string(), file);
        ImportResult imported = importModel((dir / "box.gltf").string());
        placeModel(imported.model, c.placement, imported.metresPerUnit);
        Vec3 lo, hi;
        modelBounds(imported.model, lo, hi);
        EXPECT_NEAR(lo.y, 0, 1e-3) << c.name;
        EXPECT_NEAR(lo.z + hi.z, 0, 1e-3) << c.name;
        EXPECT_NEAR(std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z}), c.expectedLargest, 1e-2) << c.name;
        for (const ModelTriangle& triangle : imported.model.triangles)
            for (Vec3 p : triangle.position) EXPECT_TRUE(inStartView(p)) << c.name << " corner " << p.x << "," << p.y << "," << p.z;
    }
}

// The ground: faces up under the model, takes the model's shadow in its band at any sun, and
// reaches past the far plane from the start eye in every direction, in pieces that meet edge
// to edge (each piece's corners are other pieces' corners, never inside their edges), all in one
// chart that keeps the band true to size and presses the rings without turning any over.
TEST(Placement, TheGroundTakesTheShadowAndReachesPastTheFarPlaneEverywhere) {
    const fs::path dir = testDirectory();
    fixture::writeGltf((dir / "box.gltf").string(), boxFile());
    struct Case {
        float azimuth, elevation;
    } cases[] = {{135, 35}, {0, 10}, {250, 20}, {90, 89}};
    for (const Case& c : cases) {
        ImportResult imported = importModel((dir / "box.gltf").string());
        const size_t before = imported.model.triangles.size();
        Placement placement;
        placement.sunAzimuth = c.azimuth, placement.sunElevation = c.elevation;
        const PlacedModel placed = placeModel(imported.model, placement, 1);
        const Ground& ground = placed.ground;
        const std::string name = "sun " + std::to_string(c.azimuth) + "," + std::to_string(c.elevation);
        ASSERT_EQ(imported.model.triangles.size(), before + static_cast<size_t>(groundTriangles(ground))) << name;
        const std::vector<ModelTriangle> groundTriangles(imported.model.triangles.begin() + static_cast<ptrdiff_t>(before),
                                                         imported.model.triangles.end());
        Vec3 lo, hi;
        imported.model.triangles.resize(before);
        modelBounds(imported.model, lo, hi);
        // The model's top corners' shadows fall inside the band.
        const float radians = std::numbers::pi_v<float> / 180;
        const float run = hi.y / std::tan(c.elevation * radians);
        for (float x : {lo.x, hi.x})
            for (float z : {lo.z, hi.z}) {
                const Vec3 shadow{x - std::cos(c.azimuth * radians) * run, 0, z - std::sin(c.azimuth * radians) * run};
                EXPECT_TRUE(onBand(ground, shadow)) << name;
            }
        std::vector<Vec3> corners;
        double covered = 0;
        for (const ModelTriangle& t : groundTriangles) {
            EXPECT_GT(windingNormal(t).y, 0.99f) << name;
            for (Vec3 p : t.position) {
                EXPECT_LT(p.y, 0) << name;
                corners.push_back(p);
            }
            const Vec2 a{t.position[0].x, t.position[0].z}, b{t.position[1].x, t.position[1].z}, c2{t.position[2].x, t.position[2].z};
            covered += std::abs(cross(b - a, c2 - a)) * 0.5;
            // In the ground's chart: wound as on the ground, the band true to size, the rings pressed.
            const auto area = [](Vec2 a, Vec2 b, Vec2 c) { return cross(b - a, c - a); };
            const Vec2 uv[3] = {groundChartUv(ground, t.position[0]), groundChartUv(ground, t.position[1]), groundChartUv(ground, t.position[2])};
            const Vec2 flat[3] = {{t.position[0].z, t.position[0].x}, {t.position[1].z, t.position[1].x}, {t.position[2].z, t.position[2].x}};
            const float ratio = area(uv[0], uv[1], uv[2]) / area(flat[0], flat[1], flat[2]);
            const bool band = onBand(ground, (t.position[0] + t.position[1] + t.position[2]) * (1.0f / 3));
            if (band) {
                EXPECT_NEAR(ratio, 1, 1e-3) << name;
            } else {
                EXPECT_GT(ratio, 0) << name;
                EXPECT_LE(ratio, RingSqueeze * 1.0001f) << name;
            }
        }
        // The outermost corners are the ones furthest out; every point within the far plane of the
        // eye lies inside the outer ring, which the triangles cover once, without gaps or overlaps.
        float outer = 0;
        for (Vec3 p : corners) outer = std::max(outer, std::abs(p.x - ground.centre.x));
        const float outerZ = outer / ground.halfX * ground.halfZ;
        EXPECT_GE(ground.centre.x + outer - StartEye.x, ViewDistance) << name;
        EXPECT_GE(StartEye.x - (ground.centre.x - outer), ViewDistance) << name;
        EXPECT_GE(std::min(ground.centre.z + outerZ, -(ground.centre.z - outerZ)), ViewDistance) << name;
        EXPECT_NEAR(covered / (4.0 * outer * outerZ), 1, 1e-4) << name;
        // No corner lies inside another triangle's edge (a crack in the viewer).
        for (const ModelTriangle& t : groundTriangles) {
            for (int k = 0; k < 3; ++k) {
                const Vec3 a = t.position[k], b = t.position[(k + 1) % 3];
                for (Vec3 p : corners) {
                    const Vec3 ab = b - a, ap = p - a;
                    const float along = dot(ap, ab) / dot(ab, ab);
                    const float off = length(ap - ab * along);
                    EXPECT_FALSE(along > 1e-4f && along < 1 - 1e-4f && off < 1e-3f * length(ab)) << name << " corner inside an edge";
                }
            }
        }
    }
}

// A 4 x 4 texture whose texels all differ.
orsk::bake::Image distinctTexels() {
    orsk::bake::Image image{4, 4, {}};
    for (int i = 0; i < 16; ++i) {
        image.rgb.push_back(static_cast<uint8_t>(16 * i));
        image.rgb.push_back(static_cast<uint8_t>(255 - 16 * i));
        image.rgb.push_back(static_cast<uint8_t>(i % 2 ? 200 : 40));
    }
    return image;
}

std::array<uint8_t, 3> texelAt(const orsk::bake::Image& image, float u, float v) {
    const int x = std::clamp(static_cast<int>(std::floor(u * static_cast<float>(image.width))), 0, image.width - 1);
    const int y = std::clamp(static_cast<int>(std::floor(v * static_cast<float>(image.height))), 0, image.height - 1);
    const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 3];
    return {p[0], p[1], p[2]};
}

TEST(Materials, RepeatingTexturesKeepRepeatingAndFlatColoursStayFlat) {
    Model model;
    model.images.push_back(distinctTexels());
    model.materials.push_back({"tiled", {1, 1, 1}, 0, {}, false});
    model.materials.push_back({"red", {1, 0, 0}, -1, {}, false});
    // A quad repeating its texture 3 x 2.5 times, then a flat red one.
    for (int quad = 0; quad < 2; ++quad) {
        const float x = static_cast<float>(quad) * 10;
        const Vec3 corner[4] = {{x, 0, 0}, {x, 5, 0}, {x, 5, 6}, {x, 0, 6}};
        const Vec2 uv[4] = {{0, 0}, {0, 2.5f}, {3, 2.5f}, {3, 0}};
        for (const auto& fan : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
            ModelTriangle triangle;
            triangle.material = quad;
            for (int k = 0; k < 3; ++k) {
                triangle.position[k] = corner[fan[static_cast<size_t>(k)]];
                triangle.uv[k] = uv[fan[static_cast<size_t>(k)]];
                triangle.normal[k] = {-1, 0, 0};
            }
            model.triangles.push_back(triangle);
        }
    }
    MaterialAtlases atlases = buildMaterials(model);
    ASSERT_GT(atlases.triangles.size(), 4u);
    for (size_t i = 1; i < atlases.triangles.size(); ++i) EXPECT_LE(atlases.triangles[i - 1].slot, atlases.triangles[i].slot);
    int checked = 0;
    for (const TexturedTriangle& piece : atlases.triangles) {
        const orsk::bake::Image& atlas = atlases.images[static_cast<size_t>(piece.slot)];
        for (int a = 1; a < 10; ++a)
            for (int b = 1; a + b < 10; ++b) {
                const float wa = static_cast<float>(a) / 10, wb = static_cast<float>(b) / 10, wc = 1 - wa - wb;
                const Vec2 uv = piece.geometry.uv[0] * wa + piece.geometry.uv[1] * wb + piece.geometry.uv[2] * wc;
                const Vec2 at = piece.atlasUv[0] * wa + piece.atlasUv[1] * wb + piece.atlasUv[2] * wc;
                const std::array<uint8_t, 3> shown = texelAt(atlas, at.x, at.y);
                if (piece.geometry.material == 1) {
                    EXPECT_EQ(shown, (std::array<uint8_t, 3>{255, 0, 0}));
                    continue;
                }
                const float fu = uv.x * 4 - std::floor(uv.x * 4), fv = uv.y * 4 - std::floor(uv.y * 4);
                if (std::min({fu, 1 - fu, fv, 1 - fv}) < 0.05f) continue;  // on a texel's edge
                EXPECT_EQ(shown, texelAt(model.images[0], uv.x - std::floor(uv.x), uv.y - std::floor(uv.y)))
                    << "uv " << uv.x << "," << uv.y;
                ++checked;
            }
        // Every piece maps inside one repeat.
        if (piece.geometry.material == 0) {
            const float u0 = std::min({piece.geometry.uv[0].x, piece.geometry.uv[1].x, piece.geometry.uv[2].x});
            const float u1 = std::max({piece.geometry.uv[0].x, piece.geometry.uv[1].x, piece.geometry.uv[2].x});
            const float v0 = std::min({piece.geometry.uv[0].y, piece.geometry.uv[1].y, piece.geometry.uv[2].y});
            const float v1 = std::max({piece.geometry.uv[0].y, piece.geometry.uv[1].y, piece.geometry.uv[2].y});
            EXPECT_LE(u1 - std::floor(u0 + 1e-4f), 1 + 1e-4f);
            EXPECT_LE(v1 - std::floor(v0 + 1e-4f), 1 + 1e-4f);
        }
    }
    EXPECT_GT(checked, 100);
}

TEST(Materials, DoubleSidedMaterialsGetBothWindings) {
    Model model;
    model.materials.push_back({"leaf", {0, 1, 0}, -1, {}, true});
    ModelTriangle triangle;
    triangle.position[0] = {0, 0, 0}, triangle.position[1] = {0, 1, 0}, triangle.position[2] = {0, 0, 1};
    for (Vec3& normal : triangle.normal) normal = {-1, 0, 0};
    model.triangles.push_back(triangle);
    MaterialAtlases atlases = buildMaterials(model);
    ASSERT_EQ(atlases.triangles.size(), 2u);
    const Vec3 front = windingNormal(atlases.triangles[0].geometry), back = windingNormal(atlases.triangles[1].geometry);
    EXPECT_LT(dot(front, back), -0.99f);
    EXPECT_GT(dot(atlases.triangles[1].geometry.normal[0], back), 0.99f);
}

// Surfaces the file leaves open are seen from behind, so they get both windings; closed solids,
// and the ground plane under them, keep one.
TEST(Sides, OpenSurfacesGetBothWindingsAndClosedSolidsOne) {
    auto box = [](int skip) {
        fixture::Model model;
        fixture::addBox(model, {0, 0, 0}, {2, 1, 3}, 0, false, skip);
        return model;
    };
    fixture::Model quad;  // a leaning parallelogram, so that its two triangles' normals differ in rounding
    fixture::addQuad(quad, {0, 0, -1.3f}, {0.1f, 0.2f, 1.1f}, {0.9f, 2.1f, 1.4f}, {0.8f, 1.9f, -1}, 0);
    fixture::Model inconsistent = box(-1);
    for (size_t i = 0; i < inconsistent.meshes[0].indices.size(); i += 3)
        std::swap(inconsistent.meshes[0].indices[i + 1], inconsistent.meshes[0].indices[i + 2]);
    for (fixture::Float3& normal : inconsistent.meshes[0].normals) normal = {-normal[0], -normal[1], -normal[2]};
    // Its seam's and poles' corners are computed apart and meet only within rounding.
    fixture::Model sphere;
    fixture::addSphere(sphere, {0, 1, 0}, {1, 1, 1}, 12, 6, 0);
    struct Case {
        const char* name;
        fixture::Model file;
        size_t triangles, doubled;
        // The model's; each side of a flat face is one chart (-1: not counted), but for the bottom
        // on the ground, which no eye sees.
        int charts;
    } cases[] = {{"lone quad", quad, 2, 2, 2},
                 {"closed box", box(-1), 12, 0, 5},
                 {"box without its top", box(3), 10, 10, 9},
                 // Its face is wound again to agree with its neighbours, and the box is closed.
                 {"box with a face wound inside out", inconsistent, 12, 0, 5},
                 {"sphere", sphere, 120, 0, -1}};
    const fs::path dir = testDirectory();
    BakeOptions options;  // the ground plane on
    for (const Case& c : cases) {
        fixture::writeGltf((dir / "model.gltf").string(), c.file);
        ImportResult imported = importModel((dir / "model.gltf").string());
        ASSERT_EQ(imported.model.triangles.size(), c.triangles) << c.name;
        const PreparedModel prepared = prepareModel(std::move(imported.model), imported.metresPerUnit, options, 2);
        EXPECT_EQ(prepared.doubled, c.doubled) << c.name;
        const std::vector<SurfaceTriangle>& triangles = prepared.surfaces.triangles;
        ASSERT_EQ(triangles.size(), c.triangles + c.doubled + static_cast<size_t>(groundTriangles(prepared.ground))) << c.name;
        if (c.charts >= 0) {
            EXPECT_EQ(prepared.surfaces.charts.size(), static_cast<size_t>(c.charts) + 1) << c.name;  // and the ground's
        }
        auto facing = [](const SurfaceTriangle& t) {
            return normalize(cross(t.position[2] - t.position[0], t.position[1] - t.position[0]));
        };
        for (const SurfaceTriangle& triangle : triangles) {
            const bool ground = triangle.material == prepared.groundMaterial;
            // A doubled triangle's other side: the same place, wound the other way, its own chart.
            size_t twins = 0;
            for (const SurfaceTriangle& other : triangles)
                if (length(centroid(other.position) - centroid(triangle.position)) < 0.05f &&
                    dot(facing(other), facing(triangle)) < -0.99f) {
                    EXPECT_NE(other.chart, triangle.chart) << c.name;
                    EXPECT_GT(dot(other.normal[0], facing(other)), 0.99f) << c.name;
                    ++twins;
                }
            EXPECT_EQ(twins, ground || c.doubled == 0 ? 0u : 1u) << c.name;
        }
    }
}

// A tower 1 x 4 x 1 on a foot 3 x 0.5 x 3, standing along `axis` (0, 1, 2) of the file, towards
// `sign`.
fixture::Model footedTower(int axis, float sign) {
    fixture::Model model;
    auto box = [&](fixture::Float3 lo, fixture::Float3 hi) {
        // lo/hi given as (across, along, across); along is the up axis.
        fixture::Float3 a{}, b{};
        const int across1 = (axis + 1) % 3, across2 = (axis + 2) % 3;
        a[axis] = sign > 0 ? lo[1] : -hi[1];
        b[axis] = sign > 0 ? hi[1] : -lo[1];
        a[across1] = lo[0], b[across1] = hi[0];
        a[across2] = lo[2], b[across2] = hi[2];
        fixture::addBox(model, a, b, 0);
    };
    box({-1.5f, 0, -1.5f}, {1.5f, 0.5f, 1.5f});
    box({-0.5f, 0.5f, -0.5f}, {0.5f, 4, 0.5f});
    return model;
}

// Widest horizontal extent of the corners within `band` of the height h.
float widthAt(const Model& model, float h, float band) {
    float lo = 1e30f, hi = -1e30f;
    for (const ModelTriangle& triangle : model.triangles)
        for (Vec3 p : triangle.position)
            if (std::abs(p.y - h) <= band) lo = std::min({lo, p.x, p.z}), hi = std::max({hi, p.x, p.z});
    return hi - lo;
}

bool anyWarning(const std::vector<std::string>& warnings, const std::string& part) {
    return std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) { return w.find(part) != std::string::npos; });
}

TEST(Arrival, EachUpAxisStandsTheModelOnItsFootAndEachFormatHasItsOwn) {
    const fs::path dir = testDirectory();
    struct Case {
        const char* name;
        int axis;
        float sign;
        const char* extension;
        const char* up;       // --up, or "" for the format's own
        const char* reason;   // in the summary's "up" words
        bool warned;          // the file does not say: a warning names --up
    } cases[] = {
        {"+x asked", 0, 1, "obj", "+x", "as --up asks", false},
        {"-x asked", 0, -1, "obj", "-x", "as --up asks", false},
        {"+y asked", 1, 1, "obj", "+y", "as --up asks", false},
        {"-y asked", 1, -1, "obj", "-y", "as --up asks", false},
        {"+z asked", 2, 1, "obj", "+z", "as --up asks", false},
        {"-z asked", 2, -1, "obj", "-z", "as --up asks", false},
        {"glTF is Y-up", 1, 1, "gltf", "", "glTF files are Y-up", false},
        {"OBJ is Y-up by custom", 1, 1, "obj", "", "OBJ files are Y-up by custom", true},
        {"STL is Z-up by custom", 2, 1, "stl", "", "STL files are Z-up by custom", true},
        {"a nameless STL is known by its bytes", 2, 1, "", "", "STL files are Z-up by custom", true},
        {"Collada says Z_UP", 2, 1, "dae", "", "Collada", false},
        {"X3D is Y-up", 1, 1, "x3d", "", "X3D files are Y-up", false},
        {"OpenGEX says y", 1, 1, "ogex", "", "the OpenGEX file says so", false},
        {"OpenGEX is Z-up unless it says", 2, 1, "ogex-plain", "", "OpenGEX files are Z-up", false},
    };
    for (const Case& c : cases) {
        const std::string extension = c.extension;
        const fs::path file = dir / (extension.empty() ? std::string("tower") : "tower." + extension.substr(0, extension.find('-')));
        const fixture::Model tower = footedTower(c.axis, c.sign);
        if (extension == "obj") fixture::writeObj(file.string(), tower);
        if (extension == "gltf") fixture::writeGltf(file.string(), tower);
        if (extension == "stl" || extension.empty()) fixture::writeStl(file.string(), tower);
        if (extension == "dae") fixture::writeCollada(file.string(), tower, "Z_UP");
        if (extension == "x3d") fixture::writeX3d(file.string(), tower);
        if (extension == "ogex") fixture::writeOpenGex(file.string(), tower, "y");
        if (extension == "ogex-plain") fixture::writeOpenGex(file.string(), tower, "");
        ImportResult imported = importModel(file.string(), upAxisNamed(c.up));
        Vec3 lo, hi;
        modelBounds(imported.model, lo, hi);
        EXPECT_NEAR(hi.y - lo.y, 4, 1e-4) << c.name;
        EXPECT_NEAR(widthAt(imported.model, lo.y, 0.1f), 3, 1e-4) << c.name << ": the foot is at the bottom";
        EXPECT_NEAR(widthAt(imported.model, hi.y, 0.1f), 1, 1e-4) << c.name;
        EXPECT_NE(imported.upReason.find(c.reason), std::string::npos) << c.name << ": " << imported.upReason;
        EXPECT_EQ(anyWarning(imported.model.warnings, "give --up"), c.warned) << c.name;
        // Turned, not mirrored: still wound to face out.
        const Orientation orientation = orientPieces(imported.model.triangles);
        EXPECT_EQ(orientation.rewound, 0u) << c.name;
    }
}

// A strip of quads along x, twisted half a turn about x over its length when `twisted`, and
// joined end to end: a ring, or a Möbius band, which has one side only. Its normals are left to the
// reader, to follow the winding.
fixture::Model band(bool twisted) {
    fixture::Model model;
    fixture::Mesh mesh;
    const int steps = 24;
    for (int i = 0; i < steps; ++i) {
        const float round = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / steps;
        const float twist = twisted ? round / 2 : 0;
        for (float across : {-0.3f, 0.3f}) {
            // Round a circle of radius 2 in the x-z plane; the strip's width tilts by `twist`.
            const float radius = 2 + across * std::cos(twist);
            mesh.positions.push_back({radius * std::cos(round), across * std::sin(twist) + 1, radius * std::sin(round)});
        }
    }
    for (uint32_t i = 0; i < steps; ++i) {
        const uint32_t a = 2 * i, b = 2 * i + 1;
        const bool last = i + 1 == steps;
        // The band's ends meet crossed over when twisted.
        const uint32_t c = last ? (twisted ? 1 : 0) : 2 * i + 2, d = last ? (twisted ? 0 : 1) : 2 * i + 3;
        for (uint32_t index : {a, c, d, a, d, b}) mesh.indices.push_back(index);
    }
    model.meshes.push_back(mesh);
    return model;
}

const ModelMaterial& materialNamed(const Model& model, const std::string& name) {
    for (const ModelMaterial& material : model.materials)
        if (material.name == name) return material;
    throw std::runtime_error("no material " + name);
}

constexpr size_t NotCounted = ~size_t{0};

TEST(Arrival, EveryPieceIsWoundOneWayAClosedOneFacesOutAndNormalsFollow) {
    const fs::path dir = testDirectory();
    fixture::Model inward;
    fixture::addBox(inward, {0, 0, 0}, {2, 1, 3}, 0, true);
    // A flat 3 x 3 sheet of quads, every other triangle wound the other way.
    fixture::Model sheet;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const float x = static_cast<float>(i), z = static_cast<float>(j);
            fixture::addQuad(sheet, {x, 0, z + 1}, {x + 1, 0, z + 1}, {x + 1, 0, z}, {x, 0, z}, 0);
        }
    for (size_t m = 0; m < sheet.meshes.size(); m += 2) std::swap(sheet.meshes[m].indices[1], sheet.meshes[m].indices[2]);
    fixture::Model mirrored = boxFile();
    for (fixture::Mesh& mesh : mirrored.meshes) mesh.scale = {-1, 1, 1};
    struct Case {
        const char* name;
        fixture::Model file;
        const char* extension;
        bool backwardNormals;   // STL facet normals written against the winding
        size_t rewound, turnedOut, unorientable, normalsTurned, doubled;
        bool closed;            // every triangle then faces away from the middle
    } cases[] = {
        {"inward closed box", inward, "gltf", false, 12, 1, 0, 0, 0, true},
        {"mixed-winding open sheet", sheet, "gltf", false, 5, 0, 0, 0, 18, false},
        {"normals against the winding", boxFile(), "stl", true, 0, 0, 0, 12, 0, true},
        {"node scaled -1, 1, 1", mirrored, "gltf", false, 0, 0, 0, 0, 0, true},
        {"ring", band(false), "gltf", false, 0, 0, 0, 0, 48, false},
        // (the reader's normals at a corner of two faces are one face's)
        {"Möbius band", band(true), "gltf", false, 0, 0, 1, NotCounted, 48, false},
    };
    BakeOptions options;
    for (const Case& c : cases) {
        const fs::path file = dir / (std::string("model.") + c.extension);
        if (std::string(c.extension) == "stl")
            fixture::writeStl(file.string(), c.file, c.backwardNormals);
        else
            fixture::writeGltf(file.string(), c.file);
        ImportResult imported = importModel(file.string(), UpAxis::Y);
        Model model = imported.model;
        const Orientation o = orientPieces(model.triangles);
        EXPECT_EQ(o.open, openTriangles(model.triangles)) << c.name;
        EXPECT_EQ(o.rewound, c.rewound) << c.name;
        EXPECT_EQ(o.turnedOut, c.turnedOut) << c.name;
        EXPECT_EQ(o.unorientable, c.unorientable) << c.name;
        if (c.normalsTurned != NotCounted) {
            EXPECT_EQ(o.normalsTurned, c.normalsTurned) << c.name;
        }
        Vec3 lo, hi;
        modelBounds(model, lo, hi);
        const Vec3 first = windingNormal(model.triangles[0]);
        for (const ModelTriangle& triangle : model.triangles) {
            for (Vec3 normal : triangle.normal) EXPECT_GT(dot(normal, windingNormal(triangle)), 0.5f) << c.name;
            if (c.closed) {
                EXPECT_GT(dot(windingNormal(triangle), centroid(triangle.position) - (lo + hi) * 0.5f), 0) << c.name;
            }
            if (std::string(c.name) == "mixed-winding open sheet") {
                EXPECT_GT(dot(windingNormal(triangle), first), 0.99f);
            }
        }
        const PreparedModel prepared = prepareModel(std::move(imported.model), 1, options, 2);
        EXPECT_EQ(prepared.doubled, c.doubled) << c.name;
    }
}

// A rigged mesh stands where its bones put it, each vertex by their weighted places, not where
// its own node would: a figure's head skinned as a mesh of its own otherwise floats off its body.
TEST(Arrival, ARiggedMeshIsPlacedByTheBonesThatMoveIt) {
    const fs::path dir = testDirectory();
    fixture::Model model;
    model.materials = {fixture::flatMaterial({0.8f, 0.8f, 0.8f}), fixture::flatMaterial({0.8f, 0.3f, 0.2f})};
    auto skinnedBox = [&](int material, std::vector<fixture::Float3> joints, fixture::Float3 node) {
        const size_t first = model.meshes.size();
        fixture::addBox(model, {0, 0, 0}, {1, 1, 1}, material);
        for (size_t m = first; m < model.meshes.size(); ++m) model.meshes[m].joints = joints, model.meshes[m].translation = node;
    };
    skinnedBox(0, {{0, 0, 5}}, {100, 0, 0});      // one bone; the node's place is not followed
    skinnedBox(1, {{0, 0, 0}, {0, 4, 0}}, {0, 0, 0});  // two bones, half each: half-way between
    const fs::path file = dir / "rigged.gltf";
    fixture::writeGltf(file.string(), model);
    const ImportResult imported = importModel(file.string(), UpAxis::Y);
    ASSERT_EQ(imported.model.triangles.size(), 24u);
    const Vec3 expectedLo[2] = {{0, 0, 5}, {0, 2, 0}};
    for (int material = 0; material < 2; ++material) {
        Model part;
        for (const ModelTriangle& triangle : imported.model.triangles)
            if (triangle.material == material) part.triangles.push_back(triangle);
        Vec3 lo, hi;
        modelBounds(part, lo, hi);
        EXPECT_LT(length(lo - expectedLo[material]), 1e-5f) << material << ": " << lo.x << " " << lo.y << " " << lo.z;
        EXPECT_LT(length(hi - expectedLo[material] - Vec3{1, 1, 1}), 1e-5f) << material;
    }
}

TEST(Arrival, TexturesAreFoundAsAUserExpectsAndEveryOneLostIsNamed) {
    const fs::path dir = testDirectory();
    fs::create_directories(dir / "model");
    fs::create_directories(dir / "shared");
    const std::vector<uint8_t> png = fixture::encodePng(2, 2, std::vector<uint8_t>(12, 200));
    fixture::writeBytes((dir / "model" / "bricks.png").string(), png);
    fixture::writeBytes((dir / "shared" / "stone.png").string(), png);
    struct Case {
        const char* named;     // in the file
        bool found;
        const char* warning;   // a warning naming the material says this, or "" for none
    } cases[] = {
        {"bricks.png", true, ""},
        {"Bricks.PNG", true, ""},
        {"Textures\\Bricks.png", true, ""},
        {"\\..\\elsewhere\\bricks.png", true, ""},
        {"C:\\Users\\someone\\bricks.png", true, ""},
        {"../shared/stone.png", true, "lies outside the model's folder"},
        {"../Shared/STONE.png", true, "lies outside the model's folder"},
        {"missing.png", false, "not found"},
    };
    for (const Case& c : cases) {
        fixture::Model box = boxFile();
        box.materials[0].textureFile = c.named;
        const fs::path file = dir / "model" / "box.obj";
        fixture::writeObj(file.string(), box);
        ImportResult imported = importModel(file.string());
        EXPECT_EQ(materialNamed(imported.model, "material0").texture >= 0, c.found) << c.named;
        std::vector<std::string> about;
        for (const std::string& warning : imported.model.warnings)
            if (warning.rfind("material 'material0': ", 0) == 0) about.push_back(warning);
        EXPECT_EQ(about.size(), std::string(c.warning).empty() ? 0u : 1u) << c.named;
        if (!about.empty()) {
            EXPECT_NE(about[0].find(c.warning), std::string::npos) << about[0];
        }
    }
}

// A sphere whose texture is projected round it, with no texture coordinates in the file: it gets
// them, running once round the sphere's axis and from pole to pole.
TEST(Arrival, AProjectedTextureGetsTextureCoordinates) {
    const fs::path dir = testDirectory();
    fixture::writeBytes((dir / "earth.png").string(), fixture::encodePng(2, 2, std::vector<uint8_t>(12, 200)));
    fixture::Model globe;
    globe.materials[0].textureFile = "earth.png";
    fixture::addSphere(globe, {0, 0, 0}, {1, 1, 1}, 24, 12, 0);
    for (const char* projection : {"spherical", "cylindrical"}) {
        fixture::writeLwo((dir / "globe.lwo").string(), globe, projection);
        ImportResult imported = importModel((dir / "globe.lwo").string());
        const Model& model = imported.model;
        ASSERT_GE(model.triangles.size(), 24u * 10) << projection;
        EXPECT_GE(model.materials[static_cast<size_t>(model.triangles[0].material)].texture, 0) << projection;
        for (const std::string& warning : model.warnings)
            EXPECT_EQ(warning.find("material"), std::string::npos) << projection << ": " << warning;
        // Round the axis (y) u runs over 0..1 with longitude; on the sphere v follows height.
        float lo = 1, hi = 0;
        for (const ModelTriangle& triangle : model.triangles)
            for (int k = 0; k < 3; ++k) {
                lo = std::min(lo, triangle.uv[k].x);
                hi = std::max(hi, triangle.uv[k].x);
                const Vec3 p = triangle.position[k];
                if (std::string(projection) == "spherical" && std::abs(p.y) < 0.99f) {
                    const float v = 0.5f + std::asin(std::clamp(p.y, -1.0f, 1.0f)) / std::numbers::pi_v<float>;
                    EXPECT_NEAR(triangle.uv[k].y, v, 0.02f) << projection << " at height " << p.y;
                }
            }
        EXPECT_LT(lo, 0.05f) << projection;
        EXPECT_GT(hi, 0.95f) << projection;
    }
}

TEST(Arrival, EmissionLightsTheSceneWhereTheFormatMeansLight) {
    const fs::path dir = testDirectory();
    fixture::Model glowing = boxFile();
    glowing.materials[0].emissive = {0.35f, 0.35f, 0.35f};
    fixture::writeGltf((dir / "glow.gltf").string(), glowing);
    fixture::writeObj((dir / "glow.obj").string(), glowing);
    struct Case {
        const char* file;
        int option;  // --emission: 1 on, 0 off, -1 not given
        bool emits;
        const char* says;
    } cases[] = {{"glow.gltf", -1, true, "1 material emits light"},
                 {"glow.gltf", 0, false, "no material emits light (--emission off)"},
                 {"glow.obj", -1, false, "OBJ's emissive colour of 1 material is a shading term; --emission on"},
                 {"glow.obj", 1, true, "1 material emits light"}};
    for (const Case& c : cases) {
        ImportResult imported = importModel((dir / c.file).string());
        const std::string says = applyEmission(imported.model, c.option, imported.emissionIsLight, imported.format);
        EXPECT_NE(says.find(c.says), std::string::npos) << c.file << " " << c.option << ": " << says;
        const bool emits = std::any_of(imported.model.materials.begin(), imported.model.materials.end(),
                                       [](const ModelMaterial& material) { return material.emission.x > 0.3f; });
        EXPECT_EQ(emits, c.emits) << c.file << " " << c.option;
    }
}

TEST(Arrival, TheStartViewSeesTheModelsBroadSideAndGltfsFront) {
    const fs::path dir = testDirectory();
    // Four panels in a row along x, each facing +z (glTF's front), 1 x 2 with gaps.
    fixture::Model row;
    for (int i = 0; i < 4; ++i) {
        const float x = static_cast<float>(i) * 1.5f;
        fixture::addQuad(row, {x, 0, 0}, {x + 1, 0, 0}, {x + 1, 2, 0}, {x, 2, 0}, 0);
    }
    fixture::writeGltf((dir / "row.gltf").string(), row);
    fixture::writeGltf((dir / "wide.gltf").string(), boxFile({1, 1, 3}));
    struct Case {
        const char* file;
        bool turnGiven;
        float turn;
        float turned;
        Vec3 front;  // where the file's +z faces after placement
    } cases[] = {{"row.gltf", false, 0, -90, {-1, 0, 0}},
                 {"row.gltf", true, 0, 0, {0, 0, 1}},
                 {"row.gltf", true, 90, 90, {1, 0, 0}},
                 {"wide.gltf", false, 0, 0, {0, 0, 1}}};
    for (const Case& c : cases) {
        ImportResult imported = importModel((dir / c.file).string());
        BakeOptions options;
        options.ground = false;
        options.turnGiven = c.turnGiven;
        options.turn = c.turn;
        const PreparedModel prepared = prepareModel(std::move(imported.model), 1, options, 2);
        EXPECT_FLOAT_EQ(prepared.turned, c.turned) << c.file << " " << c.turn;
        // The side seen from the start is the one with the panels' front windings (the row's
        // first triangle, before it was given its back), and the model is whole in the view.
        const SurfaceTriangle& first = prepared.surfaces.triangles[0];
        const Vec3 facing = normalize(cross(first.position[2] - first.position[0], first.position[1] - first.position[0]));
        if (std::string(c.file) == "row.gltf") {
            EXPECT_GT(dot(facing, c.front), 0.99f) << c.file << " " << c.turn;
        }
        for (const SurfaceTriangle& triangle : prepared.surfaces.triangles)
            for (Vec3 p : triangle.position) EXPECT_TRUE(inStartView(p)) << c.file;
    }
}

// Meshes for the charts: a sphere, a spiral ramp that folds over itself seen from above, a box.
std::vector<ChartInput> sphere(int slices, int stacks) {
    std::vector<ChartInput> out;
    auto at = [&](int i, int j) {
        const float theta = std::numbers::pi_v<float> * static_cast<float>(j) / static_cast<float>(stacks);
        const float phi = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(slices);
        return Vec3{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)} * 10;
    };
    for (int i = 0; i < slices; ++i)
        for (int j = 0; j < stacks; ++j) {
            const Vec3 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            // Clockwise seen from outside.
            if (j > 0) out.push_back({{a, b, d}});
            if (j < stacks - 1) out.push_back({{b, c, d}});
        }
    for (ChartInput& triangle : out)
        if (dot(cross(triangle.position[2] - triangle.position[0], triangle.position[1] - triangle.position[0]),
                centroid(triangle.position)) < 0)
            std::swap(triangle.position[1], triangle.position[2]);
    return out;
}

std::vector<ChartInput> spiralRamp() {
    std::vector<ChartInput> out;
    const int steps = 120;
    for (int i = 0; i < steps; ++i) {
        auto at = [](int step, float radius) {
            const float angle = static_cast<float>(step) * 0.15f;
            return Vec3{radius * std::cos(angle), static_cast<float>(step) * 0.05f, radius * std::sin(angle)};
        };
        const Vec3 a = at(i, 2), b = at(i, 6), c = at(i + 1, 6), d = at(i + 1, 2);
        out.push_back({{a, c, b}});
        out.push_back({{a, d, c}});
    }
    return out;
}

bool overlapping(const std::array<Vec2, 3>& p, const std::array<Vec2, 3>& q) {
    auto shrunk = [](const std::array<Vec2, 3>& t) {
        const Vec2 centre = (t[0] + t[1] + t[2]) * (1.0f / 3);
        std::array<Vec2, 3> out;
        for (int k = 0; k < 3; ++k) out[static_cast<size_t>(k)] = centre + (t[static_cast<size_t>(k)] - centre) * 0.99f;
        return out;
    };
    const std::array<Vec2, 3> a = shrunk(p), b = shrunk(q);
    for (const auto* shape : {&a, &b})
        for (int k = 0; k < 3; ++k) {
            const Vec2 edge = (*shape)[static_cast<size_t>((k + 1) % 3)] - (*shape)[static_cast<size_t>(k)];
            const Vec2 axis{-edge.y, edge.x};
            float aLo = 1e30f, aHi = -1e30f, bLo = 1e30f, bHi = -1e30f;
            for (int i = 0; i < 3; ++i) {
                aLo = std::min(aLo, dot(a[static_cast<size_t>(i)], axis)), aHi = std::max(aHi, dot(a[static_cast<size_t>(i)], axis));
                bLo = std::min(bLo, dot(b[static_cast<size_t>(i)], axis)), bHi = std::max(bHi, dot(b[static_cast<size_t>(i)], axis));
            }
            if (aHi <= bLo || bHi <= aLo) return false;
        }
    return true;
}

TEST(Charts, NoChartOverlapsOrFoldsAndEachKeepsItsTrianglesTrueToSize) {
    std::vector<ChartInput> box;
    fixture::Model boxModel = boxFile();
    for (const fixture::Mesh& mesh : boxModel.meshes)
        for (size_t i = 0; i < mesh.indices.size(); i += 3) {
            ChartInput triangle;
            for (int k = 0; k < 3; ++k) {
                const auto& p = mesh.positions[mesh.indices[i + (k == 0 ? 0 : 3 - static_cast<size_t>(k))]];
                triangle.position[k] = {p[0], p[1], p[2]};
            }
            box.push_back(triangle);
        }
    struct Case {
        const char* name;
        std::vector<ChartInput> triangles;
        size_t fewestCharts, mostCharts;
    } cases[] = {{"sphere", sphere(24, 12), 6, 80}, {"spiral ramp", spiralRamp(), 2, 40}, {"box", box, 6, 6}};
    for (const Case& c : cases) {
        Charting charting = buildCharts(c.triangles);
        EXPECT_GE(charting.charts.size(), c.fewestCharts) << c.name;
        EXPECT_LE(charting.charts.size(), c.mostCharts) << c.name;
        EXPECT_LE(charting.worstStretch, 1 / std::cos(ChartCone * std::numbers::pi_v<float> / 180) + 1e-4f) << c.name;
        std::vector<std::vector<size_t>> members(charting.charts.size());
        for (size_t t = 0; t < c.triangles.size(); ++t) {
            ASSERT_GE(charting.chart[t], 0);
            members[static_cast<size_t>(charting.chart[t])].push_back(t);
            const SurfaceChart& chart = charting.charts[static_cast<size_t>(charting.chart[t])];
            const auto& uv = charting.uv[t];
            for (Vec2 p : uv) {
                EXPECT_TRUE(p.x >= chart.min.x - 1e-4f && p.x <= chart.max.x + 1e-4f && p.y >= chart.min.y - 1e-4f &&
                            p.y <= chart.max.y + 1e-4f);
            }
            // Not folded: every triangle keeps the chart's orientation and most of its area.
            const float flatArea = cross(uv[1] - uv[0], uv[2] - uv[0]);
            const Vec3* p = c.triangles[t].position;
            const float area = length(cross(p[1] - p[0], p[2] - p[0]));
            EXPECT_LT(flatArea, 0) << c.name;  // clockwise seen from outside stays clockwise in the chart
            EXPECT_GT(std::abs(flatArea), area * 0.85f) << c.name;
        }
        for (const auto& chart : members)
            for (size_t i = 0; i < chart.size(); ++i)
                for (size_t j = i + 1; j < chart.size(); ++j)
                    EXPECT_FALSE(overlapping(charting.uv[chart[i]], charting.uv[chart[j]]))
                        << c.name << ": triangles " << chart[i] << " and " << chart[j];
    }
}

BakeOptions smallBake(const fs::path& dir) {
    BakeOptions options;
    options.outDir = dir.string();
    options.lightmapSize = 256;
    options.samples = 16;
    options.threads = 4;
    return options;
}

// A few boxes on the ground: charts facing every way, in sun and shade.
fixture::Model someBoxes() {
    fixture::Model model;
    model.materials = {fixture::flatMaterial({0.9f, 0.4f, 0.3f}), fixture::flatMaterial({0.3f, 0.5f, 0.9f})};
    fixture::addBox(model, {0, 0, 0}, {2, 3, 2}, 0);
    fixture::addBox(model, {3, 0, -1}, {4, 1, 3}, 1);
    fixture::addBox(model, {-2, 0, 2}, {-1, 5, 3}, 0);
    return model;
}

struct Baked {
    PreparedModel prepared;
    BakedLight baked;
};

Baked bakeFile(const fs::path& file, BakeOptions options) {
    ImportResult imported = importModel(file.string());
    Baked out;
    out.prepared = prepareModel(std::move(imported.model), imported.metresPerUnit, options, options.threads);
    out.baked = bakeLight(out.prepared, options, options.threads);
    return out;
}

std::array<int, 3> lightmapTexel(const Lightmap& lightmap, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(lightmap.size) + static_cast<size_t>(x)) * 3;
    return {lightmap.rgb[i], lightmap.rgb[i + 1], lightmap.rgb[i + 2]};
}

TEST(ModelBake, EveryTrianglesLightmapCornersLieInItsOwnChart) {
    const fs::path dir = testDirectory();
    fixture::writeGltf((dir / "boxes.gltf").string(), someBoxes());
    Baked baked = bakeFile(dir / "boxes.gltf", smallBake(dir));
    const Atlas& atlas = baked.baked.atlas;
    ASSERT_EQ(atlas.charts.size(), baked.prepared.surfaces.charts.size());
    for (const SurfaceTriangle& triangle : baked.prepared.surfaces.triangles) {
        if (triangle.chart < 0) continue;  // unseen: no chart
        const Chart& chart = atlas.charts[static_cast<size_t>(triangle.chart)];
        for (Vec2 uv : triangle.chartUv) {
            const Vec2 texel = chart.texel(uv);
            EXPECT_TRUE(texel.x >= static_cast<float>(chart.x) && texel.x <= static_cast<float>(chart.x + chart.w) &&
                        texel.y >= static_cast<float>(chart.y) && texel.y <= static_cast<float>(chart.y + chart.h))
                << "chart " << triangle.chart << " texel " << texel.x << "," << texel.y;
        }
    }
}

TEST(ModelBake, EachChartsPaddingHoldsOnlyItsOwnLight) {
    const fs::path dir = testDirectory();
    fixture::writeGltf((dir / "boxes.gltf").string(), someBoxes());
    Baked baked = bakeFile(dir / "boxes.gltf", smallBake(dir));
    const Atlas& atlas = baked.baked.atlas;
    const Lightmap& lightmap = baked.baked.lightmap;
    int padding = 0;
    for (size_t c = 0; c < atlas.charts.size(); ++c) {
        const Chart& chart = atlas.charts[c];
        std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
        for (int y = chart.y; y < chart.y + chart.h; ++y)
            for (int x = chart.x; x < chart.x + chart.w; ++x) {
                if (!lightmap.lit[static_cast<size_t>(y) * static_cast<size_t>(lightmap.size) + static_cast<size_t>(x)] ||
                    !chart.owns(x, y))
                    continue;
                const std::array<int, 3> texel = lightmapTexel(lightmap, x, y);
                for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], texel[i]), hi[i] = std::max(hi[i], texel[i]);
            }
        ASSERT_LE(lo[0], hi[0]) << "chart " << c << " has no lit texel";
        // Everything in the chart's allocation that took no samples of its own: the padding that
        // filtering at the chart's edge and its mip levels read. Charts' boxes may overlap where one
        // sits in another's hollow; their allocations (Chart::owns) do not.
        for (int y = chart.ry; y < chart.ry + chart.rh; ++y)
            for (int x = chart.rx; x < chart.rx + chart.rw; ++x) {
                if (lightmap.lit[static_cast<size_t>(y) * static_cast<size_t>(lightmap.size) + static_cast<size_t>(x)] ||
                    !chart.owns(x, y))
                    continue;
                const std::array<int, 3> texel = lightmapTexel(lightmap, x, y);
                ++padding;
                for (int i = 0; i < 3; ++i)
                    ASSERT_TRUE(texel[i] >= lo[i] - 1 && texel[i] <= hi[i] + 1)
                        << "chart " << c << " padding texel " << x << "," << y << " channel " << i << ": " << texel[i]
                        << " outside its own light " << lo[i] << ".." << hi[i];
            }
    }
    EXPECT_GT(padding, 0);
}

// The lightmap's brightness (mean of the channels, 0..255) at a world point, on the nearest
// triangle above or below it that faces up (or down).
float brightnessAt(const Baked& baked, Vec3 point, bool up) {
    float best = 1e30f, value = -1;
    for (const SurfaceTriangle& triangle : baked.prepared.surfaces.triangles) {
        const Vec3 normal = normalize(cross(triangle.position[2] - triangle.position[0], triangle.position[1] - triangle.position[0]));
        if ((up ? normal.y < 0.9f : normal.y > -0.9f) || triangle.chart < 0) continue;
        // Barycentric weights in x, z.
        const Vec3 a = triangle.position[0], b = triangle.position[1], c = triangle.position[2];
        const float det = (b.x - a.x) * (c.z - a.z) - (c.x - a.x) * (b.z - a.z);
        const float wb = ((point.x - a.x) * (c.z - a.z) - (c.x - a.x) * (point.z - a.z)) / det;
        const float wc = ((b.x - a.x) * (point.z - a.z) - (point.x - a.x) * (b.z - a.z)) / det;
        if (wb < 0 || wc < 0 || wb + wc > 1) continue;
        const float off = std::abs(a.y - point.y);
        if (off >= best) continue;
        best = off;
        const Vec2 uv = triangle.chartUv[0] * (1 - wb - wc) + triangle.chartUv[1] * wb + triangle.chartUv[2] * wc;
        const Vec2 texel = baked.baked.atlas.charts[static_cast<size_t>(triangle.chart)].texel(uv);
        const std::array<int, 3> rgb = lightmapTexel(baked.baked.lightmap, static_cast<int>(texel.x), static_cast<int>(texel.y));
        value = static_cast<float>(rgb[0] + rgb[1] + rgb[2]) / 3;
    }
    return value;
}

TEST(ModelBake, AClosedBoxIsDarkInsideAndLightComesInThroughAnOpening) {
    const fs::path dir = testDirectory();
    // A room of walls with both sides, 10 x 4 x 10, and the same with a hole in the roof.
    auto room = [](bool opening) {
        fixture::Model model;
        model.materials = {fixture::flatMaterial({0.7f, 0.7f, 0.7f}, true)};
        fixture::addBox(model, {0, 0, 0}, {10, 4, 10}, 0, false, 3);
        if (opening) {
            // The roof round a 6 x 6 hole over (2..8, 2..8).
            fixture::addQuad(model, {0, 4, 0}, {0, 4, 2}, {10, 4, 2}, {10, 4, 0}, 0);
            fixture::addQuad(model, {0, 4, 8}, {0, 4, 10}, {10, 4, 10}, {10, 4, 8}, 0);
            fixture::addQuad(model, {0, 4, 2}, {0, 4, 8}, {2, 4, 8}, {2, 4, 2}, 0);
            fixture::addQuad(model, {8, 4, 2}, {8, 4, 8}, {10, 4, 8}, {10, 4, 2}, 0);
        } else {
            fixture::addQuad(model, {0, 4, 0}, {0, 4, 10}, {10, 4, 10}, {10, 4, 0}, 0);
        }
        return model;
    };
    BakeOptions options = smallBake(dir);
    options.scale = 10;  // 100 world units across
    options.sunAzimuth = 0;
    options.sunElevation = 90;
    fixture::writeGltf((dir / "closed.gltf").string(), room(false));
    fixture::writeGltf((dir / "open.gltf").string(), room(true));
    Baked closed = bakeFile(dir / "closed.gltf", options);
    Baked open = bakeFile(dir / "open.gltf", options);
    // The room's floor in world units: find it from the placed triangles (the lowest up-facing ones
    // inside the walls).
    Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (size_t t = 0; t + 2 < open.prepared.surfaces.triangles.size(); ++t)
        if (open.prepared.surfaces.triangles[t].material == 0)
            for (Vec3 p : open.prepared.surfaces.triangles[t].position)
                lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)},
                hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    const Vec3 size = hi - lo;
    const Vec3 underHole = lo + Vec3{size.x * 0.5f, 0.01f, size.z * 0.5f};
    // The ceiling's underside beside the hole sees the sun patch on the floor, but no sky.
    const Vec3 ceiling = lo + Vec3{size.x * 0.1f, size.y - 0.01f, size.z * 0.5f};
    const float closedFloor = brightnessAt(closed, underHole, true);
    const float closedCeiling = brightnessAt(closed, ceiling, false);
    const float sunPatch = brightnessAt(open, underHole, true);
    const float shade = brightnessAt(open, ceiling, false);
    ASSERT_GE(closedFloor, 0);
    ASSERT_GE(closedCeiling, 0);
    ASSERT_GE(sunPatch, 0);
    ASSERT_GE(shade, 0);
    EXPECT_LE(closedFloor, 3) << "light leaks into the closed box";
    EXPECT_LE(closedCeiling, 3) << "light leaks into the closed box";
    EXPECT_GT(sunPatch, 150) << "no sun through the opening";
    EXPECT_GT(shade, closedCeiling + 10) << "no light bounces in from the sun patch";
    EXPECT_LT(shade, sunPatch - 80);
}

TEST(ModelBake, BoxesWithoutBottomsOnAnOpenFloorAreDarkInside) {
    // A floor and boxes standing on it without their bottoms, all open, so every face has both
    // sides: the floor seals each box, whose inner faces must stay dark under the sun and sky.
    // A ray that lands on the floor inside a box at a wall's foot falls in a texel whose middle
    // may be outside, in the sun: it must not bring that texel's light in. The thin box and the
    // one turned by 40 degrees put walls across the floor's texels at every offset.
    const fs::path dir = testDirectory();
    fixture::Model model;
    model.materials = {fixture::flatMaterial({0.7f, 0.65f, 0.6f}), fixture::flatMaterial({0.5f, 0.55f, 0.6f}),
                       fixture::flatMaterial({0.45f, 0.45f, 0.4f}), fixture::flatMaterial({0.6f, 0.6f, 0.6f})};
    fixture::addQuad(model, {-4, 0, -4}, {-4, 0, 4}, {4, 0, 4}, {4, 0, -4}, 2);
    fixture::addBox(model, {-1, 0, -1}, {1, 1.2f, 1}, 0, false, 2);
    fixture::addBox(model, {2, 0, -3}, {2.4f, 3, 3}, 1, false, 2);
    // Walls round a turned 0.6 x 2 footprint and its lid.
    const float turn = 0.7f, c = std::cos(turn), s = std::sin(turn);
    auto corner = [&](float u, float w, float y) { return fixture::Float3{-2.5f + u * c - w * s, y, 2 + u * s + w * c}; };
    const float us[4] = {-0.3f, 0.3f, 0.3f, -0.3f}, ws[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        fixture::addQuad(model, corner(us[i], ws[i], 0), corner(us[j], ws[j], 0), corner(us[j], ws[j], 1.5f),
                         corner(us[i], ws[i], 1.5f), 3);
    }
    fixture::addQuad(model, corner(us[0], ws[0], 1.5f), corner(us[1], ws[1], 1.5f), corner(us[2], ws[2], 1.5f),
                     corner(us[3], ws[3], 1.5f), 3);
    fixture::writeGltf((dir / "boxes.gltf").string(), model);
    BakeOptions options = smallBake(dir);
    options.ground = false;
    options.samples = 32;
    options.sunAzimuth = 300;
    options.sunElevation = 20;
    const Baked baked = bakeFile(dir / "boxes.gltf", options);
    const Surfaces& surfaces = baked.prepared.surfaces;
    // Each box's middle (a material each), from its placed corners off the floor; a face looks
    // inside if it faces its box's middle.
    auto onFloor = [](const SurfaceTriangle& triangle) {
        return std::max({triangle.position[0].y, triangle.position[1].y, triangle.position[2].y}) < 0.5f;
    };
    std::vector<Vec3> middle(surfaces.materials.size());
    std::vector<float> corners(surfaces.materials.size());
    for (const SurfaceTriangle& triangle : surfaces.triangles)
        if (!onFloor(triangle))
            for (Vec3 p : triangle.position) middle[static_cast<size_t>(triangle.material)] += p, ++corners[static_cast<size_t>(triangle.material)];
    std::vector<bool> inside(surfaces.charts.size(), false);
    for (const SurfaceTriangle& triangle : surfaces.triangles) {
        if (onFloor(triangle)) continue;
        const size_t box = static_cast<size_t>(triangle.material);
        const Vec3 centre = (triangle.position[0] + triangle.position[1] + triangle.position[2]) * (1.0f / 3);
        const Vec3 towards = middle[box] * (1 / corners[box]) - centre;
        const Vec3 outward = cross(triangle.position[2] - triangle.position[0], triangle.position[1] - triangle.position[0]);
        if (dot(outward, towards) > 0) inside[static_cast<size_t>(triangle.chart)] = true;
    }
    const Atlas& atlas = baked.baked.atlas;
    const Lightmap& lightmap = baked.baked.lightmap;
    double sum = 0;
    size_t texels = 0;
    for (size_t chart = 0; chart < atlas.charts.size(); ++chart) {
        if (!inside[chart]) continue;
        const Chart& area = atlas.charts[chart];
        for (int y = area.y; y < area.y + area.h; ++y)
            for (int x = area.x; x < area.x + area.w; ++x) {
                const size_t texel = static_cast<size_t>(y) * static_cast<size_t>(lightmap.size) + static_cast<size_t>(x);
                if (!lightmap.lit[texel] || !area.owns(x, y)) continue;
                sum += (lightmap.irradiance[3 * texel] + lightmap.irradiance[3 * texel + 1] + lightmap.irradiance[3 * texel + 2]) / 3;
                ++texels;
            }
    }
    ASSERT_GT(texels, 5000u);
    const Vec3 open = openGroundIrradiance(baked.baked.light);
    // Reading the texels outside had left 0.095 % of open ground on the inner faces, 0.019 % now:
    // what is left comes from the floor's texels inside whose sample squares reach out under a wall.
    EXPECT_LT(sum / static_cast<double>(texels), 5e-4 * (open.x + open.y + open.z) / 3)
        << "light leaks into boxes on an open floor, over " << texels << " texels";
}

TEST(ModelBake, TheFilesPointLightAndGlowingMaterialsLightAClosedRoom) {
    const fs::path dir = testDirectory();
    struct Case {
        const char* name;
        bool pointLight, glowingPanel;
    } cases[] = {{"dark", false, false}, {"point light", true, false}, {"glowing panel", false, true}};
    BakeOptions options = smallBake(dir);
    options.scale = 10;
    float dark = -1;
    for (const Case& c : cases) {
        fixture::Model model;
        model.materials = {fixture::flatMaterial({0.7f, 0.7f, 0.7f}, true), fixture::flatMaterial({1, 1, 1})};
        model.materials[1].emissive = {1, 1, 1};
        fixture::addBox(model, {0, 0, 0}, {10, 4, 10}, 0);
        // A 4 x 4 m light panel facing down, just under the ceiling.
        if (c.glowingPanel) fixture::addQuad(model, {3, 3.9f, 3}, {7, 3.9f, 3}, {7, 3.9f, 7}, {3, 3.9f, 7}, 1);
        if (c.pointLight) model.lights.push_back({"point", {5, 3, 5}, {1, 1, 1}, 4500});
        const fs::path file = dir / "room.gltf";
        fixture::writeGltf(file.string(), model);
        Baked baked = bakeFile(file, options);
        Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        for (size_t t = 0; t < baked.prepared.surfaces.triangles.size(); ++t)
            if (baked.prepared.surfaces.triangles[t].material == 0)
                for (Vec3 p : baked.prepared.surfaces.triangles[t].position)
                    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)},
                    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        const Vec3 size = hi - lo;
        const float under = brightnessAt(baked, lo + Vec3{size.x * 0.5f, 0.02f, size.z * 0.5f}, true);
        const float corner = brightnessAt(baked, lo + Vec3{size.x * 0.05f, 0.02f, size.z * 0.05f}, true);
        ASSERT_GE(under, 0) << c.name;
        if (!c.pointLight && !c.glowingPanel) {
            dark = under;
            EXPECT_LE(under, 3) << "light leaks into the closed room";
            continue;
        }
        EXPECT_GT(under, dark + 40) << c.name;
        EXPECT_GT(under, corner + 10) << c.name << ": no falloff from the light";
    }
}

// A box inside a closed one, and the bottoms on the ground, get no texels: they read one black
// point of their own, and what they would have taken goes to the faces the eye sees.
TEST(ModelBake, FacesNoEyeSeesGetNoTexelsAndTheRestTheirShare) {
    const fs::path dir = testDirectory();
    // A big box, and a second one (material 1) inside it, above it, or not there: the first and the
    // last should be packed alike, the one above (seen) takes its share.
    auto boxes = [](int inner) {
        fixture::Model model;
        model.materials = {fixture::flatMaterial({0.8f, 0.8f, 0.8f}), fixture::flatMaterial({0.8f, 0.3f, 0.2f})};
        fixture::addBox(model, {0, 0, 0}, {4, 2, 2}, 0);
        if (inner == 1) fixture::addBox(model, {0.1f, 0.3f, 0.2f}, {3.9f, 1.7f, 1.8f}, 1);
        if (inner == 2) fixture::addBox(model, {0.1f, 2.5f, 0.2f}, {3.9f, 3.9f, 1.8f}, 1);
        return model;
    };
    std::vector<Baked> baked;
    for (int inner : {1, 2, 0}) {
        const fs::path file = dir / ("boxes" + std::to_string(inner) + ".gltf");
        fixture::writeGltf(file.string(), boxes(inner));
        baked.push_back(bakeFile(file, smallBake(dir)));
    }
    const Baked& hidden = baked[0];
    const std::vector<SurfaceTriangle>& triangles = hidden.prepared.surfaces.triangles;
    // The inner box whole and the big one's bottom; nothing else.
    size_t inner = 0, bottoms = 0;
    for (const SurfaceTriangle& t : triangles) {
        const bool down = cross(t.position[2] - t.position[0], t.position[1] - t.position[0]).y < 0 &&
                          std::abs(t.position[0].y - t.position[1].y) < 1e-4f && std::abs(t.position[0].y - t.position[2].y) < 1e-4f;
        const bool onGround = down && std::abs(t.position[0].y) < 0.01f && t.material == 0;
        inner += t.material == 1;
        bottoms += onGround;
        EXPECT_EQ(t.chart < 0, t.material == 1 || onGround);
    }
    EXPECT_EQ(inner, 12u);
    EXPECT_EQ(bottoms, 2u);
    EXPECT_EQ(hidden.prepared.unseen, 14u);
    EXPECT_EQ(baked[1].prepared.unseen, 2u);  // the box above is seen whole
    // Their corners all read one point, a corner no chart owns, held black, not the even light's.
    const BakedLight& light = hidden.baked;
    ASSERT_TRUE(light.dark.found);
    ASSERT_TRUE(light.even.found);
    EXPECT_NE(light.dark.uv.x * 1000 + light.dark.uv.y, light.even.uv.x * 1000 + light.even.uv.y);
    const std::vector<FileBlob> files = encodeGeometry(hidden.prepared.surfaces, hidden.prepared.drawn, light.atlas, light.even, light.dark);
    std::vector<float> lightmapUv(files[orsk::TexCoords2File].second.size() / 4);
    std::memcpy(lightmapUv.data(), files[orsk::TexCoords2File].second.data(), lightmapUv.size() * 4);
    for (size_t t = 0; t < triangles.size(); ++t)
        if (triangles[t].chart < 0)
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(lightmapUv[(t * 3 + k) * 2], light.dark.uv.x);
                EXPECT_EQ(lightmapUv[(t * 3 + k) * 2 + 1], light.dark.uv.y);
            }
    // The four texels round each point: the dark one's black, the even one's still the ground's light.
    auto round = [&](Vec2 uv) {
        const int size = light.atlas.size;
        const int cx = static_cast<int>((uv.x < 0 ? uv.x + 1 : uv.x) * static_cast<float>(size)) % size;
        const int cy = static_cast<int>((uv.y < 0 ? uv.y + 1 : uv.y) * static_cast<float>(size)) % size;
        std::vector<std::array<int, 3>> texels;
        for (int y : {(cy + size - 1) % size, cy})
            for (int x : {(cx + size - 1) % size, cx}) texels.push_back(lightmapTexel(light.lightmap, x, y));
        return texels;
    };
    for (const std::array<int, 3>& rgb : round(light.dark.uv)) EXPECT_EQ(rgb, (std::array<int, 3>{0, 0, 0}));
    for (const std::array<int, 3>& rgb : round(light.even.uv)) EXPECT_GT(rgb[0] + rgb[1] + rgb[2], 100);
    // The faces the eye sees are packed as if the inner box were not there, and denser than when a
    // box of its size is seen.
    EXPECT_NEAR(hidden.baked.atlas.density, baked[2].baked.atlas.density, 0.01f * baked[2].baked.atlas.density);
    EXPECT_GT(hidden.baked.atlas.density, 1.15f * baked[1].baked.atlas.density);
}

// The scene's files read back: each triangle's winding and the lightmap at its middle.
TEST(ModelBake, BothSidesOfALoneWallAreLitEachWithItsOwnLight) {
    const fs::path dir = testDirectory();
    fixture::Model model;
    model.materials = {fixture::flatMaterial({0.8f, 0.8f, 0.8f})};
    fixture::addQuad(model, {0, 0, -1}, {0, 0, 1}, {0, 2, 1}, {0, 2, -1}, 0);  // facing -x, the eye
    fixture::writeGltf((dir / "wall.gltf").string(), model);
    fixture::writeBytes((dir / "viewer").string(), {0});
    BakeOptions options = smallBake(dir / "out");
    options.importPath = (dir / "wall.gltf").string();
    options.ground = false;
    options.sunAzimuth = 0;  // behind the wall, seen from the eye
    options.sunElevation = 30;
    const BakeReport report = runBake(ModelSource, options, {(dir / "viewer").string(), {}, {}});
    EXPECT_EQ(report.doubled, 2u);
    EXPECT_NE(report.summary().find("2 triangles of open surfaces given both sides"), std::string::npos) << report.summary();
    auto floats = [&](orsk::GeometryFileIndex file) {
        std::ifstream in(dir / "out" / orsk::GeometryFiles[file].name, std::ios::binary);
        const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
        std::vector<float> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    };
    const std::vector<float> position = floats(orsk::VerticesFile), lightmapUv = floats(orsk::TexCoords2File);
    std::ifstream in(dir / "out" / orsk::TextureFiles[orsk::LightmapTexture].name, std::ios::binary);
    const std::vector<uint8_t> tga(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(tga.size(), 18u + 256 * 256 * 3);
    std::vector<float> front, back;  // brightness of each side's triangles
    for (size_t t = 0; t * 9 < position.size(); ++t) {
        Vec3 p[3];
        Vec2 uv;
        for (size_t k = 0; k < 3; ++k) {
            p[k] = {position[t * 9 + k * 3], position[t * 9 + k * 3 + 1], position[t * 9 + k * 3 + 2]};
            uv = uv + Vec2{lightmapUv[t * 6 + k * 2], lightmapUv[t * 6 + k * 2 + 1]} * (1.0f / 3);
        }
        const size_t texel = 18 + 3 * (static_cast<size_t>(uv.y * 256) * 256 + static_cast<size_t>(uv.x * 256));
        const float brightness = (tga[texel] + tga[texel + 1] + tga[texel + 2]) / 3.0f;
        // Wound clockwise seen from the side it shows.
        (normalize(cross(p[2] - p[0], p[1] - p[0])).x < 0 ? front : back).push_back(brightness);
    }
    ASSERT_EQ(front.size(), 2u);
    ASSERT_EQ(back.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_GT(front[i], 30) << "the side away from the sun sees the sky";
        EXPECT_GT(back[i], front[i] + 60) << "the sunlit side is brighter";
    }
}

TEST(ModelBake, TheVertexLimitIsTheViewersSigned32BitCount) {
    EXPECT_NO_THROW(checkVertexCount(ViewerVertexLimit));
    try {
        checkVertexCount(ViewerVertexLimit + 1);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("at most 2147483647"), std::string::npos) << error.what();
    }
}

// orsk-bake run as a user would, with its stderr.
struct BakeRun {
    int status;
    std::string err, out;
};

BakeRun runBaker(const std::vector<std::string>& args, const fs::path& dir) {
    std::string command = ORSK_BAKE_BIN;
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >" + (dir / "out.txt").string() + " 2>" + (dir / "err.txt").string();
    const int raw = std::system(command.c_str());
    auto slurp = [](const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "err.txt"), slurp(dir / "out.txt")};
}

TEST(ImportCommand, BadInputGetsOneLineAndNoFolder) {
    const fs::path dir = testDirectory();
    fixture::writeBytes((dir / "noise.glb").string(), std::vector<uint8_t>(300, 0x5a));
    std::ofstream(dir / "cut.gltf") << "{\"asset\":{\"version\":\"2.0\"},\"meshes\":[{\"primitives\":[";
    std::ofstream(dir / "lines.obj") << "v 0 0 0\nv 1 0 0\nv 1 1 0\nl 1 2\nl 2 3\np 1\n";
    std::ofstream(dir / "nan.obj") << "v 0 0 0\nv nan 0 0\nv 1 1 0\nf 1 2 3\n";
    std::ofstream(dir / "huge.obj") << "v 0 0 0\nv 1e30 0 0\nv 1 1 0\nf 1 2 3\n";
    std::ofstream(dir / "flat.obj") << "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n";
    std::ofstream(dir / "empty.obj") << "";
    // Assimp's Collada reader crashes on an array that claims no values and has nine.
    std::ofstream(dir / "crash.dae")
        << "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
           "<library_geometries><geometry id=\"g\"><mesh>\n<source id=\"p\"><float_array id=\"pa\" count=\"0\">"
           "0 0 0 1 0 0 0 1 1</float_array>\n<technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\">"
           "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>"
           "</accessor></technique_common></source>\n<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/>"
           "</vertices>\n<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p>"
           "</triangles>\n</mesh></geometry></library_geometries>\n<library_visual_scenes><visual_scene id=\"s\"><node>"
           "<instance_geometry url=\"#g\"/></node></visual_scene></library_visual_scenes>\n"
           "<scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>\n";
    std::ofstream(dir / "endless.ply") << "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n0 0 0\n";
    // A model under another format's name, and a face whose corner is not there.
    fixture::writeGltf((dir / "gltf.obj").string(), boxFile());
    std::ofstream(dir / "corner.obj") << "v 0 0 0\nv 1 0 0\nf 1 2 3\n";
    std::ofstream(dir / "corner") << "v 0 0 0\nv 1 0 0\nf 1 2 3\n";
    std::ofstream(dir / "box.material") << "material Box\n{\n}\n";  // a material script, which no reader takes
    struct Case {
        const char* file;
        const char* says;
    } cases[] = {{"missing.glb", "does not exist"},     {"noise.glb", "cannot read the model"},
                 {"cut.gltf", "cannot read the model"}, {"lines.obj", "no triangles"},
                 {"nan.obj", "not a number"},           {"huge.obj", "too large"},
                 {"flat.obj", "no area"},               {"empty.obj", "cannot read the model"},
                 {"endless.ply", "header does not end"}, {"crash.dae", "the reader failed on it"},
                 {".", "not a file"},
                 {"gltf.obj", "cannot read the model 'gltf.obj': it holds a glTF model, not OBJ as its name says (name it .gltf)"},
                 {"corner.obj", "cannot read the model 'corner.obj' as OBJ: vertex index out of range"},
                 {"corner", "cannot read the model 'corner' as OBJ: vertex index out of range"},
                 {"box.material", "cannot read the model 'box.material': not a model file Assimp can read (it reads no .material files)"}};
    for (const Case& c : cases) {
        const fs::path out = dir / "out";
        BakeRun run = runBaker({"--import", (dir / c.file).string(), "--out", out.string()}, dir);
        EXPECT_NE(run.status, 0) << c.file;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.file << ": " << run.err;
        EXPECT_EQ(run.err.rfind("orsk-bake: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.file << ": " << run.err;
        EXPECT_FALSE(fs::exists(out)) << c.file;
    }
}

TEST(ImportCommand, AMissingTextureIsNamedAndTheMaterialsColourUsed) {
    const fs::path dir = testDirectory();
    fixture::Model model = boxFile();
    model.materials[0].colour = {0.2f, 0.6f, 0.2f};
    model.materials[0].textureFile = "bricks.png";
    fixture::writeObj((dir / "box.obj").string(), model);
    const fs::path out = dir / "box";
    BakeRun run = runBaker({"--import", (dir / "box.obj").string(), "--out", out.string(), "--lightmap-size", "256",
                       "--samples", "4"}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning: material 'material0': texture file '" + (dir / "bricks.png").string() + "' not found"),
              std::string::npos) << run.err;
    EXPECT_NE(run.out.find("charts"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(out / "orsk-multipass"));
    for (const orsk::GeometryFile& file : orsk::GeometryFiles) EXPECT_TRUE(fs::exists(out / file.name)) << file.name;
    for (const orsk::TextureFile& file : orsk::TextureFiles) EXPECT_TRUE(fs::exists(out / file.name)) << file.name;
}

// Real models, one of each format Assimp reads here, when Debian's test models are installed:
// each stands upright (its height against its largest side, as seen in a viewer that shows it
// right), is not black where it faces the sky, and warns only as expected.
TEST(RealModels, OneOfEachFormatStandsUprightIsLitAndWarnsOnlyAsExpected) {
    const fs::path root = "/usr/share/assimp/models";
    if (!fs::exists(root)) GTEST_SKIP() << "assimp-testmodels is not installed";
    const std::string up = "give --up";  // the file does not say its up axis
    struct Case {
        const char* file;
        const char* up;  // --up, as its warning says to give
        float height;    // its height over its largest side, within 0.05
        std::vector<std::string> warnings;
    } cases[] = {
        {"glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", "", 1, {}},
        {"glTF2/ClearCoat-glTF/ClearCoatTest.gltf", "", 1, {}},
        {"OBJ/spider.obj", "", 0.41f, {up}},
        {"Collada/duck.dae", "", 0.93f, {}},
        {"Collada/earthCylindrical.DAE", "", 0.81f, {"lies outside the model's folder"}},
        {"FBX/box.fbx", "", 0.77f, {}},
        {"PLY/Wuson.ply", "", 0.47f, {up}},
        {"3DS/test1.3ds", "", 1, {up}},
        {"IFC/AC14-FZK-Haus.ifc", "", 0.41f, {}},
        {"BLEND/HUMAN.blend", "", 1, {}},
        {"3MF/box.3mf", "", 1, {}},
        {"AMF/test_with_mat.amf", "", 1, {up}},
        {"STL/Spider_binary.stl", "", 0.41f, {up}},
        {"COB/dwarf.cob", "", 1, {up, "/dwarf.jpg' not found", "/axe.jpg' not found"}},
        {"Q3D/E-AT-AT.q3o", "", 0.84f, {up}},
        {"SMD/WusonSMD.smd", "", 0.47f, {up, "/default.bmp' not found"}},
        {"DXF/wuson.dxf", "-z", 0.47f, {}},
        {"X/Testwuson.X", "", 0.47f, {up}},       // rigged: it stands as its skeleton does
        {"X/BCN_Epileptic.X", "", 1, {up}},       // rigged, its head a mesh of its own
        {"AC/Wuson.ac", "-z", 0.47f, {}},
        {"B3D/WusonBlitz.b3d", "", 0.47f, {up}},
        {"OFF/Wuson.off", "", 0.47f, {up}},
        {"RAW/Wuson.raw", "", 0.47f, {up}},
        {"MS3D/jeep1.ms3d", "", 0.46f, {up}},
        {"MD2/faerie.md2", "", 1, {up, "the file gives its texture no file name"}},
        {"LWO/LWO2/MappingModes/earth_spherical_x.lwo", "", 0.93f, {up}},
    };
    BakeOptions options;
    options.lightmapSize = 1024;
    options.samples = 4;
    options.threads = 4;
    for (const Case& c : cases) {
        if (!fs::exists(root / c.file)) continue;
        ImportResult imported = importModel((root / c.file).string(), upAxisNamed(c.up));
        applyEmission(imported.model, -1, imported.emissionIsLight, imported.format);
        ASSERT_GT(imported.model.triangles.size(), 0u) << c.file;
        const PreparedModel prepared = prepareModel(std::move(imported.model), imported.metresPerUnit, options, 4);
        for (const std::string& warning : prepared.warnings)
            EXPECT_TRUE(std::any_of(c.warnings.begin(), c.warnings.end(),
                                    [&](const std::string& part) { return warning.find(part) != std::string::npos; }))
                << c.file << ": unexpected warning: " << warning;
        for (const std::string& part : c.warnings) EXPECT_TRUE(anyWarning(prepared.warnings, part)) << c.file << ": no " << part;
        Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        for (const SurfaceTriangle& triangle : prepared.surfaces.triangles)
            if (triangle.material != prepared.groundMaterial)
                for (Vec3 p : triangle.position)
                    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)},
                    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        const Vec3 size = hi - lo;
        EXPECT_NEAR(size.y / std::max({size.x, size.y, size.z}), c.height, 0.05f) << c.file << ": not upright";
        EXPECT_NEAR(lo.y, 0, 0.02) << c.file << ": resting on the ground";  // a doubled side stands a hair out
        // Lit where it faces the sky: the lightmap at the middles of the triangles that face up,
        // as bright as this over a tenth of their area (the rest may be floors inside, or shaded).
        const BakedLight baked = bakeLight(prepared, options, 4);
        std::vector<std::pair<double, double>> lit;  // brightness, area
        for (const SurfaceTriangle& triangle : prepared.surfaces.triangles) {
            const Vec3 facing = normalize(cross(triangle.position[2] - triangle.position[0], triangle.position[1] - triangle.position[0]));
            if (triangle.material == prepared.groundMaterial || facing.y < 0.3f || triangle.chart < 0) continue;
            const Vec2 uv = (triangle.chartUv[0] + triangle.chartUv[1] + triangle.chartUv[2]) * (1.0f / 3);
            const Vec2 texel = baked.atlas.charts[static_cast<size_t>(triangle.chart)].texel(uv);
            const std::array<int, 3> rgb = lightmapTexel(baked.lightmap, static_cast<int>(texel.x), static_cast<int>(texel.y));
            const Vec3 across = cross(triangle.position[2] - triangle.position[0], triangle.position[1] - triangle.position[0]);
            lit.push_back({(rgb[0] + rgb[1] + rgb[2]) / 3.0, length(across)});
        }
        ASSERT_FALSE(lit.empty()) << c.file;
        std::sort(lit.begin(), lit.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        double area = 0, seen = 0, tenth = 0;
        for (const auto& [brightness, size] : lit) area += size;
        for (const auto& [brightness, size] : lit)
            if ((seen += size) >= area * 0.1) {
                tenth = brightness;
                break;
            }
        EXPECT_GT(tenth, 100) << c.file << ": dark where it faces the sky";
    }
}

}  // namespace
