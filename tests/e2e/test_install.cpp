// An installed viewer started through its link in bin/ finds the scene beside its real path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "scene/format.h"
#include "viewer_process.h"

TEST(Install, TheLinkedViewerShowsTheInstalledScene) {
    namespace fs = std::filesystem;
    fs::path prefix = fs::temp_directory_path() / ("orsk-install-" + std::to_string(getpid()));
    fs::remove_all(prefix);
    std::string command = std::string("\"") + ORSK_CMAKE_COMMAND + "\" --install \"" + ORSK_BUILD_DIR +
                          "\" --prefix \"" + prefix.string() + "\" > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_TRUE(fs::is_symlink(prefix / "bin/orsk-multipass"));
    for (const auto& file : orsk::GeometryFiles) EXPECT_TRUE(fs::exists(prefix / "lib/orsk-multipass" / file.name)) << file.name;
    for (const auto& file : orsk::TextureFiles) EXPECT_TRUE(fs::exists(prefix / "lib/orsk-multipass" / file.name)) << file.name;

    ViewerProcess viewer((prefix / "bin").string());
    ASSERT_TRUE(viewer.start());
    ASSERT_TRUE(viewer.waitForWindow()) << viewer.stderrText();
    // The town fills the lower part of the picture; without its files only the clear colour shows.
    Image img = viewer.waitForImage([](const Image& i) { return i.fractionNear(ClearColour, 3) < 0.8; });
    EXPECT_LT(img.fractionNear(ClearColour, 3), 0.8);
    viewer.focus();
    viewer.holdKey("Escape");
    EXPECT_EQ(viewer.waitForExit(3000), 0);
    fs::remove_all(prefix);
}
