// End-to-end: bakes the town into a temp dir and reads the files back the
// way the viewer does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "output/even_light.h"
#include "pipeline/town_source.h"
#include "scene/format.h"

namespace fs = std::filesystem;
using namespace orsk::bake;

namespace {

// Bakes the town once at a small size, then reads the written files back to check their sizes,
// triangle order, texture headers and repeatability. The tables of the scene format supply file
// names and record sizes, and readFile and readArray turn the files into bytes or typed values.
// The BakedTown tests share one output directory and only read it; those that need another bake
// write to a sibling directory and remove it. The EvenLight test needs no bake and works on an
// atlas and pixels built in memory.
std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Reinterprets the file's bytes as values of T in the machine's own byte order. Bytes left over
// after the last whole value are dropped: 10 bytes read as float give 2 values.
template <typename T>
std::vector<T> readArray(const fs::path& p) {
    std::vector<uint8_t> raw = readFile(p);
    std::vector<T> out(raw.size() / sizeof(T));
    std::memcpy(out.data(), raw.data(), out.size() * sizeof(T));
    return out;
}

// The enum type picks the table, so a geometry index can't be looked up among the textures. The
// enumerators must keep the order of their table.
const char* nameOf(orsk::GeometryFileIndex file) { return orsk::GeometryFiles[file].name; }
const char* nameOf(orsk::TextureFileIndex file) { return orsk::TextureFiles[file].name; }

// Every file of the scene format.
std::vector<std::string> sceneFiles() {
    // The manifest is not in this list, so a test that expects it must add it.
    std::vector<std::string> names;
    for (const orsk::GeometryFile& file : orsk::GeometryFiles) names.push_back(file.name);
    for (const orsk::TextureFile& file : orsk::TextureFiles) names.push_back(file.name);
    return names;
}

// The seed stays at its default, so two of these bakes differ only in directory and thread count.
// The texture test expects the lightmap width of 512 set here.
BakeOptions smallBake(const fs::path& dir, int threads) {
    BakeOptions o;
    o.outDir = dir.string();
    o.lightmapSize = 512;
    o.samples = 4;
    o.threads = threads;
    return o;
}

class BakedTown : public ::testing::Test {
protected:
    static fs::path dir;
    static void SetUpTestSuite() {
        // The process id keeps test runs going on at the same time out of each other's directory.
        dir = fs::temp_directory_path() / ("orsk-bake-test-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        runBake(TownSource, smallBake(dir, 2));
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
};
fs::path BakedTown::dir;

}  // namespace

TEST_F(BakedTown, WritesExactlyTheSceneFilesWithConsistentVertexCounts) {
    std::set<std::string> names;
    for (auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    std::vector<std::string> expected = sceneFiles();
    expected.push_back(ManifestFile);
    // Comparing whole sets catches a missing file as well as an extra one.
    EXPECT_EQ(names, std::set<std::string>(expected.begin(), expected.end()));  // no temp leftovers

    // The vertex count comes from one file and every geometry file must then match it. With 300
    // vertices, a file of 12-byte records must hold exactly 3600 bytes.
    const size_t vertexBytes = static_cast<size_t>(orsk::GeometryFiles[orsk::VerticesFile].recordBytes);
    size_t n = fs::file_size(dir / nameOf(orsk::VerticesFile)) / vertexBytes;
    ASSERT_GT(n, 0u);
    EXPECT_EQ(n % 3, 0u);
    for (const orsk::GeometryFile& file : orsk::GeometryFiles)
        EXPECT_EQ(fs::file_size(dir / file.name), n * static_cast<size_t>(file.recordBytes)) << file.name;

    for (float c : readArray<float>(dir / nameOf(orsk::ColorsFile))) EXPECT_EQ(c, 1.0f);
    for (int32_t s : readArray<int32_t>(dir / nameOf(orsk::Texture2IdFile))) EXPECT_EQ(s, 0);
    // Inside the lightmap, but for the triangles no eye sees, all of whose corners read one point.
    const std::vector<float> lightmapUv = readArray<float>(dir / nameOf(orsk::TexCoords2File));
    // Each triangle takes six floats, u and v for each of its three corners.
    for (size_t t = 0; t + 6 <= lightmapUv.size(); t += 6) {
        const float* uv = &lightmapUv[t];
        // These triangles must be skipped because their shared point may lie at 0 or at a negative
        // coordinate, as the EvenLight test shows, and would fail the strict bounds below.
        if (uv[0] == uv[2] && uv[2] == uv[4] && uv[1] == uv[3] && uv[3] == uv[5]) continue;
        for (int i = 0; i < 6; ++i) {
            EXPECT_GT(uv[i], 0.0f);
            EXPECT_LT(uv[i], 1.0f);
        }
    }
}

TEST_F(BakedTown, VerticesComeInOneRunPerBaseTextureAndWholeTriangles) {
    std::vector<int32_t> slot = readArray<int32_t>(dir / nameOf(orsk::TextureIdFile));
    std::vector<int32_t> runs;
    for (size_t i = 0; i < slot.size(); ++i) {
        ASSERT_GE(slot[i], 0);
        ASSERT_LE(slot[i], 2);
        if (i % 3) {
            EXPECT_EQ(slot[i], slot[i - 1]) << "triangle split between textures at " << i;
        }
        // Notes a slot only when it changes. Slots 0 0 0 1 1 1 0 0 0 would give the runs 0, 1, 0
        // and fail, so each texture must appear exactly once and in ascending order.
        if (runs.empty() || runs.back() != slot[i]) runs.push_back(slot[i]);
    }
    EXPECT_EQ(runs, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(BakedTown, TrianglesAreClockwiseFromOutsideAndGroundFacesUp) {
    auto v = readArray<float>(dir / nameOf(orsk::VerticesFile));
    auto nrm = readArray<float>(dir / nameOf(orsk::NormalsFile));
    auto slot = readArray<int32_t>(dir / nameOf(orsk::TextureIdFile));
    size_t groundUp = 0;
    for (size_t t = 0; t * 9 < v.size(); ++t) {
        Vec3 p[3], n[3];
        for (int k = 0; k < 3; ++k) {
            // Index of the corner's first float: corner 1 of triangle 2 is vertex 7 and starts at
            // float 21.
            size_t i = (t * 3 + static_cast<size_t>(k)) * 3;
            p[k] = {v[i], v[i + 1], v[i + 2]};
            n[k] = {nrm[i], nrm[i + 1], nrm[i + 2]};
        }
        EXPECT_NEAR(length(n[0]), 1.0f, 1e-4f);
        EXPECT_EQ(n[0].x, n[1].x);
        EXPECT_EQ(n[0].z, n[2].z);
        // For clockwise corners the cross product points away from the viewer, against the stored
        // normal. Corners (0,0,0), (1,0,0), (0,0,1) give (0,-1,0), and with an upward normal the
        // dot product is -1.
        Vec3 g = cross(p[1] - p[0], p[2] - p[0]);
        ASSERT_LT(dot(normalize(g), n[0]), -0.99f) << "triangle " << t << " is not clockwise from outside";
        if (slot[t * 3] == GroundSlot && p[0].y == 0 && p[1].y == 0 && p[2].y == 0) {
            EXPECT_GT(n[0].y, 0.999f);
            ++groundUp;
        }
    }
    // Without this count the upward check would pass even if no ground triangle had matched the
    // condition.
    EXPECT_GT(groundUp, 0u);
}

TEST_F(BakedTown, TexturesAreUncompressedPowerOfTwoTga) {
    for (const orsk::TextureFile& file : orsk::TextureFiles) {
        const char* name = file.name;
        std::vector<uint8_t> d = readFile(dir / name);
        ASSERT_GE(d.size(), 18u) << name;
        // Width and height are stored low byte first, so the bytes 0 and 2 make 512.
        int w = d[12] | d[13] << 8, h = d[14] | d[15] << 8;
        EXPECT_EQ(d[0], 0) << name;
        EXPECT_EQ(d[1], 0) << name;
        EXPECT_EQ(d[2], 2) << name;
        EXPECT_EQ(d[16], 24) << name;
        EXPECT_EQ(d[17], 0) << name;
        EXPECT_GT(w, 0);
        // A power of two has a single bit set: 512 & 511 is 0, but 768 & 767 is 512.
        EXPECT_EQ(w & (w - 1), 0) << name;
        EXPECT_EQ(h & (h - 1), 0) << name;
        // The 18-byte header and three bytes per pixel must account for the whole file. A 512 by
        // 512 image takes 786450 bytes.
        EXPECT_EQ(d.size(), 18u + static_cast<size_t>(w) * static_cast<size_t>(h) * 3) << name;
    }
    std::vector<uint8_t> lm = readFile(dir / nameOf(orsk::LightmapTexture));
    EXPECT_EQ(lm[12] | lm[13] << 8, 512);
}

TEST_F(BakedTown, SameArgumentsGiveSameBytesOnAnyThreadCount) {
    // The shared bake used 2 threads, so three different counts are compared in all.
    for (int threads : {1, 5}) {
        // A sibling and not a subdirectory, because the file listing test expects nothing extra
        // inside the shared directory.
        fs::path other = dir.string() + "-t" + std::to_string(threads);
        fs::create_directories(other);
        runBake(TownSource, smallBake(other, threads));
        for (const std::string& name : sceneFiles()) EXPECT_EQ(readFile(dir / name), readFile(other / name)) << name << " with " << threads << " threads";
        fs::remove_all(other);
    }
}

TEST_F(BakedTown, ADifferentSeedChangesOnlyTheLightmap) {
    fs::path other = dir.string() + "-seed";
    fs::create_directories(other);
    BakeOptions o = smallBake(other, 3);
    // Must differ from the default seed, or the two lightmaps would be identical.
    o.seed = 99;
    runBake(TownSource, o);
    EXPECT_NE(readFile(dir / nameOf(orsk::LightmapTexture)), readFile(other / nameOf(orsk::LightmapTexture)));
    EXPECT_EQ(readFile(dir / nameOf(orsk::VerticesFile)), readFile(other / nameOf(orsk::VerticesFile)));
    fs::remove_all(other);
}

// Where evenly lit triangles read the lightmap: a texel corner at coordinates of 0 or a power of
// two, either sign, whose four texels (across the lightmap's edges) no chart owns, painted with
// their light; nothing when every such corner touches a chart.
TEST(EvenLight, APowerOfTwoCornerThatNoChartOwnsIsPaintedWithTheEvenLight) {
    // With the corners taken, the texels round coordinate 0 are owned, so another corner such as
    // 0.5 must serve. With the strip, only rows 62 and 63 are free. The corner between them is at
    // 63/64, which repeats as -1/64, a negative power of two.
    constexpr int Size = 64;
    struct Case {
        const char* name;
        std::vector<std::array<int, 4>> boxes;  // x, y, w, h of charts' allocations
        bool found;
    } cases[] = {{"empty atlas", {}, true},
                 {"the corners taken", {{0, 0, 8, 8}, {56, 0, 8, 8}, {0, 56, 8, 8}, {56, 56, 8, 8}}, true},
                 {"one chart over all but a strip", {{0, 0, 64, 62}}, true},
                 {"one chart over all", {{0, 0, 64, 64}}, false}};
    // Three different values, so that swapped channels would show. None equals the filler 7, so
    // every painted byte counts as changed.
    const uint8_t light[3] = {201, 202, 203};
    for (const Case& c : cases) {
        Atlas atlas;
        atlas.size = Size;
        for (const auto& box : c.boxes) {
            Chart chart;
            chart.rx = box[0], chart.ry = box[1], chart.rw = box[2], chart.rh = box[3];
            atlas.charts.push_back(chart);
        }
        std::vector<uint8_t> rgb(Size * Size * 3, 7);
        const std::vector<uint8_t> before = rgb;
        const EvenLight even = placeEvenLight(rgb, atlas, light);
        ASSERT_EQ(even.found, c.found) << c.name;
        if (!c.found) {
            EXPECT_EQ(rgb, before) << c.name;
            continue;
        }
        size_t changed = 0;
        for (size_t i = 0; i < rgb.size(); ++i) changed += rgb[i] != before[i];
        // Four texels of three channels each, and nothing else may have been touched.
        EXPECT_EQ(changed, 12u) << c.name;
        for (float value : {even.uv.x, even.uv.y}) {
            // Rounds the exponent and rebuilds the number: 0.25 comes back as 0.25, but 0.75 comes
            // back as 1 and fails. Zero is tested first because it has no logarithm.
            const float magnitude = std::abs(value);
            EXPECT_TRUE(magnitude == 0 || std::exp2(std::round(std::log2(magnitude))) == magnitude) << c.name << ": " << value;
        }
        // The four texels round the corner, as the viewer's repeat reads them.
        const int cx = static_cast<int>(std::lround((even.uv.x < 0 ? even.uv.x + 1 : even.uv.x) * Size)) % Size;
        // A negative coordinate is moved up by one repeat, so -1/64 becomes row 63. The final
        // remainder brings a coordinate of 1 back to row 0.
        const int cy = static_cast<int>(std::lround((even.uv.y < 0 ? even.uv.y + 1 : even.uv.y) * Size)) % Size;
        // Adding Size - 1 steps back one texel without going negative, so a corner at 0 reads rows
        // 63 and 0.
        for (int y : {(cy + Size - 1) % Size, cy})
            for (int x : {(cx + Size - 1) % Size, cx}) {
                for (const Chart& chart : atlas.charts) EXPECT_FALSE(chart.owns(x, y)) << c.name;
                const uint8_t* texel = &rgb[(static_cast<size_t>(y) * Size + static_cast<size_t>(x)) * 3];
                EXPECT_EQ(texel[0], 201) << c.name;
                EXPECT_EQ(texel[2], 203) << c.name;
            }
    }
}
