// The baker's work bounded before it starts: the lightmap's memory checked against the machine's,
// texture repeats counted before triangles are cut; and a failed write that must leave the old
// scene as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "import/materials.h"
#include "pipeline/memory_budget.h"
#include "model_writer.h"

namespace fs = std::filesystem;
using namespace orsk::bake;

namespace {

fs::path testDirectory() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = fs::temp_directory_path() /
                   (std::string("orsk-limits-") + info->name() + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct BakerRun {
    int status = -1;
    std::string out, err;
};

// Starts the built baker under the given limits (bytes; 0 for none) on address space and file
// size, with SIGXFSZ ignored so that a write past the limit fails as a full disk does instead of
// killing it; its output goes to files in `logs`.
pid_t startBaker(const fs::path& logs, const std::vector<std::string>& args, rlim_t addressSpace = 0, rlim_t fileSize = 0) {
    const fs::path out = logs / "baker.out", err = logs / "baker.err";
    const pid_t child = fork();
    if (child == 0) {
        if (addressSpace) {
            const rlimit limit{addressSpace, addressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (fileSize) {
            const rlimit limit{fileSize, fileSize};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);
        }
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(outFd, 1);
        dup2(errFd, 2);
        std::vector<char*> argv{const_cast<char*>(ORSK_BAKE_BIN)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(ORSK_BAKE_BIN, argv.data());
        _exit(127);
    }
    return child;
}

BakerRun finishBaker(const fs::path& logs, pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    BakerRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readText(logs / "baker.out");
    run.err = readText(logs / "baker.err");
    fs::remove(logs / "baker.out");
    fs::remove(logs / "baker.err");
    return run;
}

BakerRun runBaker(const fs::path& logs, const std::vector<std::string>& args, rlim_t addressSpace = 0, rlim_t fileSize = 0) {
    return finishBaker(logs, startBaker(logs, args, addressSpace, fileSize));
}

// Every file in a folder with its bytes.
std::map<std::string, std::string> folderContents(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) files[entry.path().filename().string()] = readText(entry.path());
    return files;
}

constexpr uint64_t Gigabyte = 1'000'000'000;

// AddressSanitizer maps terabytes of shadow memory up front, so its build cannot start under an
// address-space limit at all.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSpaceCanBeLimited = false;
#else
constexpr bool AddressSpaceCanBeLimited = true;
#endif

TEST(MemoryBudget, ARefusalNamesTheNeedWhatIsAvailableAndTheLargestSizeThatFits) {
    struct Case {
        int size;
        uint64_t model, available;
        std::string refusal;  // empty: the bake goes ahead
    } cases[] = {
        {1024, 0, 16 * Gigabyte, ""},
        {8192, 0, 16 * Gigabyte, ""},
        {8192, 0, 4 * Gigabyte,
         "a 8192x8192 lightmap needs about 11.1 GB of memory and 4.0 GB is available; --lightmap-size 4096 would fit (about 3.0 GB)"},
        {8192, 0, 2 * Gigabyte,
         "a 8192x8192 lightmap needs about 11.1 GB of memory and 2.0 GB is available; --lightmap-size 2048 would fit (about 1.0 GB)"},
        // The model's own need counts too.
        {4096, 2 * Gigabyte, 4 * Gigabyte,
         "a 4096x4096 lightmap needs about 5.0 GB of memory and 4.0 GB is available; --lightmap-size 2048 would fit (about 3.0 GB)"},
        {512, 0, Gigabyte / 10, "a 512x512 lightmap needs about 0.4 GB of memory and 0.1 GB is available; no lightmap size fits"},
    };
    for (const Case& c : cases) EXPECT_EQ(memoryRefusal(c.size, c.model, c.available), c.refusal) << c.size;
    // The need grows with the texels, so each halving of the side fits in about a quarter.
    EXPECT_LT(lightmapBakeBytes(4096), lightmapBakeBytes(8192) / 3);
    EXPECT_GT(availableMemoryBytes(), 0u);
}

// Under a 4 GB address space an 8192 lightmap (about 10 GB at its peak) is refused at once, in one
// line that --help's figures agree with, and nothing is written; a small one still bakes.
TEST(MemoryBudget, TheBakerRefusesALightmapTheMemoryCannotHoldBeforeAnyWork) {
    if (!AddressSpaceCanBeLimited) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    const fs::path dir = testDirectory();
    fs::create_directories(dir / "out");
    const rlim_t fourGigabytes = 4 * Gigabyte;
    const BakerRun big = runBaker(dir, {"--out", (dir / "out").string(), "--lightmap-size", "8192"}, fourGigabytes);
    EXPECT_EQ(big.status, 1) << big.err;
    EXPECT_EQ(big.err.rfind("orsk-bake: a 8192x8192 lightmap needs about 11.1 GB of memory and ", 0), 0u) << big.err;
    EXPECT_NE(big.err.find(" is available; --lightmap-size "), std::string::npos) << big.err;
    EXPECT_EQ(std::count(big.err.begin(), big.err.end(), '\n'), 1) << big.err;
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    const BakerRun help = runBaker(dir, {"--help"});
    EXPECT_NE(help.out.find("11.1 GB at 8192"), std::string::npos) << help.out;
    const BakerRun small = runBaker(dir, {"--out", (dir / "out").string(), "--scene", "room", "--lightmap-size", "256", "--samples", "4"},
                               fourGigabytes);
    EXPECT_EQ(small.status, 0) << small.err;
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

// A textured triangle whose corners' texture coordinates are `repeats` apart in u and in v.
ModelTriangle repeatingTriangle(float x, float repeats) {
    ModelTriangle triangle;
    triangle.position[0] = {x, 0, 0}, triangle.position[1] = {x, 1, 0}, triangle.position[2] = {x, 0, 1};
    triangle.uv[0] = {0, 0}, triangle.uv[1] = {repeats, 0}, triangle.uv[2] = {0, repeats};
    for (Vec3& normal : triangle.normal) normal = {-1, 0, 0};
    return triangle;
}

// 300 triangles of 64 x 64 repeats would be cut into 1.2 million pieces: they show the texture's
// mean colour, each one piece, while the 100 of 2 x 2 repeats beside them are still cut.
TEST(Materials, RepeatsPastThePieceLimitShowTheMeanColourOfTheMostRepeatedTriangles) {
    Model model;
    orsk::bake::Image image;
    image.width = image.height = 4;
    for (int i = 0; i < 16; ++i) image.rgb.insert(image.rgb.end(), {static_cast<uint8_t>(i * 16), 100, static_cast<uint8_t>(255 - i * 16)});
    model.images.push_back(image);
    model.materials.push_back({"tiled", {1, 1, 1}, 0, {}, false});
    for (int t = 0; t < 300; ++t) model.triangles.push_back(repeatingTriangle(static_cast<float>(t), 64));
    for (int t = 0; t < 100; ++t) model.triangles.push_back(repeatingTriangle(1000 + static_cast<float>(t), 2));
    const MaterialAtlases atlases = buildMaterials(model);
    size_t bigPieces = 0, smallPieces = 0;
    for (const TexturedTriangle& piece : atlases.triangles) (piece.geometry.position[0].x < 1000 ? bigPieces : smallPieces)++;
    EXPECT_EQ(bigPieces, 300u);
    EXPECT_GE(smallPieces, 300u);  // each of the 2 x 2 repeats' triangles covers three repeats, or more pieces
    ASSERT_EQ(atlases.warnings.size(), 1u);
    EXPECT_EQ(atlases.warnings[0],
              "the textures' repeats would cut the model into 1229200 pieces, more than the limit of 1000000: "
              "triangles of more than 4 repeats show their texture's mean colour");
    // Under the limit nothing changes: the 64 x 64 triangles alone, a few of them, are cut.
    Model few = model;
    few.triangles.resize(3);
    const MaterialAtlases cut = buildMaterials(few);
    EXPECT_GT(cut.triangles.size(), 3u * 64 * 64 / 2);
    EXPECT_TRUE(cut.warnings.empty());
}

// The shape that once died of std::bad_alloc at 4 GB: an OBJ of 9800 triangles on a grid whose
// texture coordinates go 0, 64, 0, 64 along both axes: 80 million pieces if every one were cut
// (each 64 x 64 repeats, and on both sides since the grid is an open surface).
TEST(Materials, AModelWhoseRepeatsWouldMakeMillionsOfPiecesBakesInBoundedMemory) {
    const fs::path dir = testDirectory();
    fixture::Model file;
    file.materials[0].colour = {1, 1, 1};
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 64; ++i) rgb.insert(rgb.end(), {static_cast<uint8_t>(i * 4), 80, 40});
    fixture::writeBytes((dir / "tiles.png").string(), fixture::encodePng(8, 8, rgb));
    file.materials[0].textureFile = "tiles.png";
    fixture::Mesh grid;
    const int side = 71;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            grid.positions.push_back({static_cast<float>(i), 0, static_cast<float>(j)});
            grid.normals.push_back({0, 1, 0});
            grid.uvs.push_back({static_cast<float>(64 * (i % 2)), static_cast<float>(64 * (j % 2))});
        }
    for (int j = 0; j + 1 < side; ++j)
        for (int i = 0; i + 1 < side; ++i) {
            const uint32_t a = static_cast<uint32_t>(j * side + i), b = a + 1, c = a + static_cast<uint32_t>(side), d = c + 1;
            grid.indices.insert(grid.indices.end(), {a, c, b, b, c, d});
        }
    file.meshes.push_back(grid);
    fixture::writeObj((dir / "grid.obj").string(), file);
    const BakerRun run = runBaker(dir, {"--import", (dir / "grid.obj").string(), "--out", (dir / "out").string(), "--lightmap-size",
                                   "256", "--samples", "1", "--bounces", "0", "--no-ground"},
                             AddressSpaceCanBeLimited ? 4 * Gigabyte : 0);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("orsk-bake: warning: the textures' repeats would cut the model into 80281600 pieces, more than "
                           "the limit of 1000000"),
              std::string::npos)
        << run.err;
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

// Thousands of separate triangles, each a chart of its own, cannot all fit the smallest lightmap:
// the baker says so and what to give, and writes nothing.
TEST(Atlas, ChartsThatCannotFitTheLightmapAreRefusedWithWhatToGive) {
    const fs::path dir = testDirectory();
    fixture::Model file;
    fixture::Mesh scattered;
    for (int i = 0; i < 6000; ++i) {
        const float x = static_cast<float>(i % 80) * 2, z = static_cast<float>(i / 80) * 2;
        for (std::array<float, 3> corner : {std::array<float, 3>{x, 0, z}, {x, 0, z + 1}, {x + 1, 0, z}}) {
            scattered.positions.push_back(corner);
            scattered.normals.push_back({0, 1, 0});
            scattered.uvs.push_back({0, 0});
        }
        for (uint32_t k = 0; k < 3; ++k) scattered.indices.push_back(static_cast<uint32_t>(3 * i) + k);
    }
    file.meshes.push_back(scattered);
    fixture::writeObj((dir / "scattered.obj").string(), file);
    const BakerRun run = runBaker(dir, {"--import", (dir / "scattered.obj").string(), "--out", (dir / "out").string(),
                                        "--lightmap-size", "256", "--samples", "1", "--no-ground", "--up", "+y"});
    EXPECT_NE(run.status, 0);
    // An open triangle is lit on both sides: two charts each.
    EXPECT_EQ(run.err, "orsk-bake: the scene's 12000 charts do not fit a 256 lightmap; give a larger --lightmap-size\n");
    EXPECT_FALSE(fs::exists(dir / "out"));
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

// A second bake that cannot write all its files (here a file-size limit, as a full disk would)
// must fail and leave the first bake's scene byte for byte, with nothing else beside it. (When each
// file was replaced on its own, the courtyard's small geometry files replaced the room's while its
// textures, past the limit, failed: a mixed scene.)
TEST(BakeOutput, AFailedWriteUnderAFileSizeLimitLeavesTheOldSceneWhole) {
    const fs::path dir = testDirectory();
    const fs::path out = dir / "scene";
    fs::create_directories(out);
    const BakerRun first = runBaker(dir, {"--out", out.string(), "--scene", "room", "--lightmap-size", "256", "--samples", "4"});
    ASSERT_EQ(first.status, 0) << first.err;
    const auto before = folderContents(out);
    const auto besideBefore = folderContents(dir);
    // The courtyard's geometry files (under 20 kB) fit under the limit, its 196 kB textures do not.
    const BakerRun second = runBaker(dir, {"--out", out.string(), "--scene", "courtyard", "--lightmap-size", "256", "--samples", "4"},
                                0, 100'000);
    EXPECT_NE(second.status, 0);
    EXPECT_EQ(second.err.rfind("orsk-bake: ", 0), 0u) << second.err;
    EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
    const auto after = folderContents(out);
    for (const auto& [name, bytes] : before) {
        auto found = after.find(name);
        ASSERT_NE(found, after.end()) << name << " is gone";
        EXPECT_TRUE(found->second == bytes) << name << " was changed";
    }
    for (const auto& [name, bytes] : after) EXPECT_TRUE(before.count(name)) << name << " was left behind";
    std::vector<std::string> besideNow, besideThen;
    for (const auto& [name, bytes] : folderContents(dir)) besideNow.push_back(name);
    for (const auto& [name, bytes] : besideBefore) besideThen.push_back(name);
    EXPECT_EQ(besideNow, besideThen) << "the bake left something beside its folder";
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

// A new --out folder is made before any work; what someone else puts into it while the bake runs is
// theirs: the bake must neither remove it nor fail for it (once a late "cannot make 'X': Success"
// removed the folder with the other's work).
TEST(BakeOutput, AFolderSomeoneElseWritesIntoDuringTheBakeIsLeftAlone) {
    const fs::path dir = testDirectory();
    fixture::Model file;
    fixture::addSphere(file, {0, 1, 0}, {1, 1, 1}, 96, 48, 0);
    fixture::writeGltf((dir / "ball.gltf").string(), file);
    const fs::path out = dir / "new";
    const pid_t baker = startBaker(dir, {"--import", (dir / "ball.gltf").string(), "--out", out.string(), "--lightmap-size",
                                         "1024", "--samples", "16", "--threads", "2"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::ofstream(out / "theirs.txt") << "another program's work\n";
    const BakerRun run = finishBaker(dir, baker);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readText(out / "theirs.txt"), "another program's work\n");
    EXPECT_TRUE(fs::exists(out / "lightmap.tga"));
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
