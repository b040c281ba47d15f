// The scene the build bakes beside the viewer, read through the viewer's own loaders.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "gl_window.h"
#include "platform/FakeToolkit.h"
#include "scene/geometry.h"
#include "scene/format.h"
#include "scene/tga.h"

using namespace orsk;

namespace fs = std::filesystem;

TEST(BundledScene, LoadsWithOneBatchPerBaseTextureAndAllFourTextures) {
    FakeToolkit tk;
    tk.directory = fs::path(ORSK_VIEWER_BINARY).parent_path().string();
    AppState s;
    loadGeometry(s, tk.directory);
    buildBatches(s);

    const auto bytes = fs::file_size(fs::path(tk.directory) / GeometryFiles[VerticesFile].name);
    ASSERT_EQ(bytes % 36, 0u) << "whole triangles";
    EXPECT_EQ(s.vertexCount, static_cast<int32_t>(bytes / 12));
    EXPECT_GT(s.vertexCount, 3 * 2000) << "a few thousand triangles";

    // Vertices are ordered by base texture: wall, ground, roof, one run each, on the one lightmap.
    ASSERT_EQ(s.batchCount, 3);
    std::set<int32_t> slots;
    int32_t covered = 0;
    for (int i = 1; i <= s.batchCount; ++i) {
        slots.insert(s.batches[i].textureSlot);
        EXPECT_EQ(s.batches[i].lightmapSlot, 0);
        EXPECT_EQ(s.batches[i].count % 3, 0);
        covered += s.batches[i].count;
    }
    EXPECT_EQ(slots, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(covered, s.vertexCount);
    for (int32_t slot : s.texture2Ids) ASSERT_EQ(slot, 0);

    glWindow();
    for (const TextureFile& file : TextureFiles)
        EXPECT_NE(loadTextureTGA(tk.directory + "/" + file.name, tk.directory), 0) << file.name;
    EXPECT_FALSE(fs::exists(fs::path(tk.directory) / "Log.txt")) << "nothing to complain about";
}
