// The geometry loader and the batch table, as data, on scene files the tests write themselves.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "fixtures.h"
#include "platform/FakeToolkit.h"
#include "scene/geometry.h"

using namespace orsk;

namespace fs = std::filesystem;

namespace {

struct Geometry : ::testing::Test {
    fs::path dir = freshTestDirectory("orsk-scene");
    FakeToolkit tk;
    AppState s;

    void SetUp() override {
        tk.directory = dir.string();
    }
    void TearDown() override { fs::remove_all(dir); }

    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void load() {
        loadGeometry(s, tk.directory);
        buildBatches(s);
    }
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }
};

template <class T>
std::vector<uint8_t> bytesOf(const std::vector<T>& values) {
    std::vector<uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// 1, 2, 3, ... as floats, as many as the bytes hold (and the tail of the last one).
std::vector<uint8_t> countingFloats(size_t bytes) {
    std::vector<float> values(bytes / 4 + 1);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i + 1);
    auto out = bytesOf(values);
    out.resize(bytes);
    return out;
}

template <class T>
std::vector<uint8_t> bufferBytes(const std::vector<T>& buffer) {
    return bytesOf(buffer);
}

// Vertices that differ only in their slots; the positions do not matter to the table.
std::vector<FixtureVertex> withSlots(const std::vector<int32_t>& slots, const std::vector<int32_t>& lightmapSlots) {
    std::vector<FixtureVertex> out;
    for (size_t i = 0; i < slots.size(); ++i) {
        float f = static_cast<float>(i);
        out.push_back({{f, f, f}, {0, 1, 0}, {f, f}, {f, f}, slots[i], lightmapSlots.empty() ? 0 : lightmapSlots[i]});
    }
    return out;
}

}  // namespace

// Beside Batch, so that GoogleTest and the algorithms find them.
namespace orsk {

bool operator==(const Batch& a, const Batch& b) {
    return a.start == b.start && a.count == b.count && a.textureSlot == b.textureSlot &&
           a.lightmapSlot == b.lightmapSlot;
}

void PrintTo(const Batch& b, std::ostream* os) {
    *os << "{start " << b.start << ", count " << b.count << ", slot " << b.textureSlot << ", lightmap "
        << b.lightmapSlot << "}";
}

}  // namespace orsk

TEST_F(Geometry, VertexCountIsTheLengthOverTwelveRoundedWithTiesToEven) {
    struct Case {
        size_t bytes;
        int32_t n;
    };
    for (Case c : {Case{0, 0}, Case{5, 0}, Case{6, 0}, Case{7, 1}, Case{18, 2}, Case{30, 2}, Case{42, 4},
                   Case{72, 6}}) {
        write("Vertices.sng", countingFloats(c.bytes));
        loadGeometry(s, tk.directory);
        EXPECT_EQ(s.vertexCount, c.n) << c.bytes << " bytes";
        for (size_t size : {s.vertices.size(), s.normals.size(), s.colors.size(), s.texCoords.size(),
                            s.textureIds.size(), s.texCoords2.size(), s.texture2Ids.size()})
            EXPECT_EQ(size, static_cast<size_t>(c.n)) << c.bytes << " bytes";
    }
}

TEST_F(Geometry, AVertexFileFillsAtMostItsBufferAndAShortOneLeavesTheRestZero) {
    // 18 bytes: vertex 1 gets its x and half of its y; its last 6 bytes stay zero.
    auto file = countingFloats(18);
    write("Vertices.sng", file);
    loadGeometry(s, tk.directory);
    auto expected = file;
    expected.resize(24, 0);
    EXPECT_EQ(bufferBytes(s.vertices), expected);

    // 30 bytes: two whole vertices; the last 6 bytes are not read.
    file = countingFloats(30);
    write("Vertices.sng", file);
    loadGeometry(s, tk.directory);
    EXPECT_EQ(bufferBytes(s.vertices), std::vector<uint8_t>(file.begin(), file.begin() + 24));
}

TEST_F(Geometry, EveryOtherFileIsReadFromItsStartUpToItsBuffersSize) {
    const size_t n = 3;
    write("Vertices.sng", countingFloats(12 * n));
    struct Case {
        const char* file;
        size_t fileBytes;
        std::function<std::vector<uint8_t>(const AppState&)> buffer;
        size_t bufferBytes;
    };
    std::vector<Case> cases = {
        {"Normals.sng", 12 * n - 5, [](const AppState& a) { return bufferBytes(a.normals); }, 12 * n},  // short
        {"Colors.sng", 16 * n + 16, [](const AppState& a) { return bufferBytes(a.colors); }, 16 * n},   // long
        // Coordinates: room for 12 bytes a vertex, so a file of packed pairs fills the first 8 n
        // bytes and, when longer, up to 12 n.
        {"TexCoords.sng", 8 * n, [](const AppState& a) { return bufferBytes(a.texCoords); }, 12 * n},
        {"TexCoords2.sng", 12 * n + 8, [](const AppState& a) { return bufferBytes(a.texCoords2); }, 12 * n},
        {"TextureId.sng", 4 * n + 4, [](const AppState& a) { return bufferBytes(a.textureIds); }, 4 * n},
        {"Texture2Id.sng", 4 * n - 2, [](const AppState& a) { return bufferBytes(a.texture2Ids); }, 4 * n},
    };
    for (auto& c : cases) write(c.file, countingFloats(c.fileBytes));
    loadGeometry(s, tk.directory);
    ASSERT_EQ(s.vertexCount, 3);
    for (auto& c : cases) {
        auto expected = countingFloats(c.fileBytes);
        expected.resize(c.bufferBytes, 0);
        EXPECT_EQ(c.buffer(s), expected) << c.file;
    }
}

TEST_F(Geometry, MissingFilesReadAsZeroAndNothingIsCreated) {
    write("Vertices.sng", countingFloats(36));
    loadGeometry(s, tk.directory);
    EXPECT_EQ(files(), std::set<std::string>{"Vertices.sng"});
    ASSERT_EQ(s.vertexCount, 3);
    for (auto bytes : {bufferBytes(s.normals), bufferBytes(s.colors), bufferBytes(s.texCoords),
                       bufferBytes(s.textureIds), bufferBytes(s.texCoords2), bufferBytes(s.texture2Ids)})
        EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0));

    // No vertex file either: an empty scene, and still nothing written.
    fs::remove(dir / "Vertices.sng");
    load();
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(s.vertexCount, 0);
}

// A FIFO would block the open for ever, a device or directory read without end or fail: each reads
// as missing, is named once on stderr, and the rest of the scene loads.
TEST_F(Geometry, FilesThatAreNotRegularReadAsMissingAndAreNamed) {
    writeScene(dir.string(), withSlots({0, 0, 0}, {}));
    const std::vector<uint8_t> normals = countingFloats(36);
    const std::vector<uint8_t> texCoords = countingFloats(24);
    write("Normals.sng", normals);
    write("TexCoords.sng", texCoords);
    fs::remove(dir / "Colors.sng");
    ASSERT_EQ(mkfifo((dir / "Colors.sng").c_str(), 0644), 0);
    fs::remove(dir / "TextureId.sng");
    fs::create_directory(dir / "TextureId.sng");
    fs::remove(dir / "Texture2Id.sng");
    fs::create_symlink("/dev/zero", dir / "Texture2Id.sng");

    ::testing::internal::CaptureStderr();
    load();
    const std::string err = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(s.vertexCount, 3);
    EXPECT_EQ(bufferBytes(s.normals), normals);
    auto expectedUv = texCoords;
    expectedUv.resize(36, 0);
    EXPECT_EQ(bufferBytes(s.texCoords), expectedUv);
    for (auto bytes : {bufferBytes(s.textureIds), bufferBytes(s.texture2Ids)})
        EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0));
    for (const char* name : {"Colors.sng", "TextureId.sng", "Texture2Id.sng"}) {
        const std::string line = "orsk-multipass: " + (dir / name).string() + " is not a regular file; read as missing\n";
        EXPECT_NE(err.find(line), std::string::npos) << err;
    }
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;

    // The vertex file itself: no vertices, and the same line.
    fs::remove(dir / "Vertices.sng");
    ASSERT_EQ(mkfifo((dir / "Vertices.sng").c_str(), 0644), 0);
    ::testing::internal::CaptureStderr();
    load();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Vertices.sng is not a regular file"), std::string::npos);
    EXPECT_EQ(s.vertexCount, 0);
}

TEST_F(Geometry, AnEmptyOrMissingVertexFileGivesOnlyTheSentinel) {
    // The other files hold a whole scene, which must not count: only the vertex file fixes n.
    writeScene(dir.string(), withSlots({0, 0, 0}, {}));
    for (bool missing : {false, true}) {
        if (missing)
            fs::remove(dir / "Vertices.sng");
        else
            write("Vertices.sng", {});
        load();
        EXPECT_EQ(s.vertexCount, 0);
        EXPECT_TRUE(s.vertices.empty() && s.normals.empty() && s.colors.empty() && s.texCoords.empty() &&
                    s.textureIds.empty() && s.texCoords2.empty() && s.texture2Ids.empty());
        ASSERT_EQ(s.batches.size(), 1u);
        EXPECT_EQ(s.batches[0], (Batch{0, 0, -1, 0}));
        EXPECT_EQ(s.batchCount, 0);
    }
}

TEST_F(Geometry, BatchesAreMaximalRunsOfEqualBaseSlotsAndHoldEveryRun) {
    struct Case {
        const char* what;
        std::vector<int32_t> slots, lightmapSlots;
        size_t tableSize;  // entries, the sentinel included
        std::vector<Batch> batches;
    };
    std::vector<Case> cases = {
        {"one slot", {0, 0, 0, 0, 0, 0}, {}, 2, {{0, 6, 0, 0}}},
        {"two runs", {0, 0, 0, 0, 0, 0, 1, 1, 1}, {}, 3, {{0, 6, 0, 0}, {6, 3, 1, 0}}},
        {"lightmap changes inside a run", {4, 4, 4, 4, 4, 4}, {0, 0, 0, 1, 1, 2}, 2, {{0, 6, 4, 2}}},
        {"a slot met again opens a run", {0, 0, 0, 1, 1, 1, 0, 0, 0}, {}, 4,
         {{0, 3, 0, 0}, {3, 3, 1, 0}, {6, 3, 0, 0}}},
        {"more runs than n / 3 - 1", {0, 1, 0, 1, 0, 1}, {}, 7,
         {{0, 1, 0, 0}, {1, 1, 1, 0}, {2, 1, 0, 0}, {3, 1, 1, 0}, {4, 1, 0, 0}, {5, 1, 1, 0}}},
        {"one vertex (n / 3 - 1 rounds to -1)", {2}, {3}, 2, {{0, 1, 2, 3}}},
        {"two vertices (n / 3 - 1 rounds to 0)", {2, 2}, {}, 2, {{0, 2, 2, 0}}},
        {"out-of-range slots are kept as they are", {300, 300, 300, 7, 7, 7}, {9, 9, 9, -4, -4, -4}, 3,
         {{0, 3, 300, 9}, {3, 3, 7, -4}}},
    };
    for (auto& c : cases) {
        writeScene(dir.string(), withSlots(c.slots, c.lightmapSlots));
        loadGeometry(s, tk.directory);
        EXPECT_EQ(s.batches.size(), c.tableSize) << c.what << ": the loader sizes the table";
        buildBatches(s);
        EXPECT_EQ(s.batches.size(), c.tableSize) << c.what;
        EXPECT_EQ(s.batches[0], (Batch{0, 0, -1, 0})) << c.what;
        EXPECT_EQ(s.batchCount, static_cast<int32_t>(c.batches.size())) << c.what;
        EXPECT_EQ(std::vector<Batch>(s.batches.begin() + 1, s.batches.begin() + 1 + s.batchCount), c.batches)
            << c.what;
        for (const Color4& colour : s.colors)
            EXPECT_TRUE(colour[0] == 1 && colour[1] == 1 && colour[2] == 1 && colour[3] == 1) << c.what;
    }
}

TEST_F(Geometry, AVertexFileBeyondInt32VerticesIsReportedAndEndsTheViewer) {
    // Sparse files: their size is all that is looked at before the viewer gives up.
    const uintmax_t beyond = 12ull * 2147483648ull;       // 2^31 vertices
    const uintmax_t tieUp = 12ull * 2147483647ull + 6;     // 2^31 - 0.5 rounds to even, 2^31
    for (uintmax_t size : {beyond, tieUp}) {
        write("Vertices.sng", {});
        fs::resize_file(dir / "Vertices.sng", size);
        ::testing::internal::CaptureStderr();
        const bool loaded = loadGeometry(s, tk.directory);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(loaded) << size;
        EXPECT_NE(err.find((dir / "Vertices.sng").string()), std::string::npos) << err;
        EXPECT_NE(err.find(std::to_string(size)), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(s.vertexCount, 0);
    }
}

TEST_F(Geometry, BuffersThatCannotBeAllocatedAreReportedAndEndTheViewer) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's operator new aborts on exhaustion instead of throwing std::bad_alloc";
#endif
    // 100 million vertices in a sparse file, with the address space held to far less than the
    // 7.2 GB their buffers need; in a child, so that the limit binds nothing else.
    const uintmax_t size = 12ull * 100'000'000ull;
    write("Vertices.sng", {});
    fs::resize_file(dir / "Vertices.sng", size);
    auto loadWithLittleAddressSpace = [&] {
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        statm >> pages;
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (512u << 20);
        setrlimit(RLIMIT_AS, &limit);
        // Start-up ends the viewer with status 1 when the loader refuses.
        std::_Exit(loadGeometry(s, tk.directory) ? 0 : 1);
    };
    EXPECT_EXIT(loadWithLittleAddressSpace(),
        ::testing::ExitedWithCode(1), "Vertices.sng.*1200000000 bytes");
}
