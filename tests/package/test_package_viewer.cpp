// The viewer as the package installs it, unpacked with dpkg-deb -x: started through its link on
// the bundled scene, and copied beside a scene the user baked into a folder of their own.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures.h"
#include "package.h"
#include "viewer_process.h"

namespace fs = std::filesystem;

namespace {

// What the viewer in the directory shows at 400 x 300 from its start position; it is then ended
// with Escape. Empty when it did not come up.
Image startPicture(const std::string& directory) {
    ViewerProcess viewer(directory);
    if (!viewer.start() || !viewer.waitForWindow()) {
        ADD_FAILURE() << directory << ": no window\n" << viewer.stderrText();
        return {};
    }
    viewer.resize(400, 300);
    viewer.waitForImage([](const Image& i) { return i.width == 400 && i.height == 300; });
    sleepMs(500);
    Image picture = viewer.grab();
    viewer.focus();
    viewer.holdKey("Escape");
    EXPECT_EQ(viewer.waitForExit(3000), 0) << viewer.stderrText();
    return picture;
}

}  // namespace

TEST(PackagedViewer, ShowsTheBundledSceneAsTheBuiltViewerDoes) {
    fs::path root = packageRoot();
    ASSERT_TRUE(fs::is_symlink(root / "usr/bin/orsk-multipass"));
    Image packaged = startPicture((root / "usr/bin").string());
    ASSERT_EQ(packaged.width, 400);
    // The town fills the lower part; without the scene beside the real path only the clear colour shows.
    EXPECT_LT(packaged.fractionNear(ClearColour, 3), 0.5);

    // The stripped viewer on the packaged scene draws what the build draws (the frame-rate
    // counter in the corner is all that may differ).
    std::string reference = makeRunDirectory("PackagedViewerReference");
    copyBundledScene(reference);
    Image built = startPicture(reference);
    EXPECT_LT(packaged.meanDifference(built), 1.0);
    EXPECT_FALSE(fs::exists(root / "usr/lib/orsk-multipass/Log.txt")) << "every texture loaded";
    if (!HasFailure()) fs::remove_all(reference);
}

TEST(PackagedViewer, ShowsASceneTheUserBakedIntoAFolderOfTheirOwn) {
    // The installed directory belongs to the system: the README's way is a folder with its own
    // scene and a copy of the viewer.
    fs::path root = packageRoot();
    fs::path folder = freshTestDirectory("orsk-package");
    CommandResult bake = run(quote((root / "usr/bin/orsk-bake").string()) + " --out " + quote(folder.string()) +
                             " --lightmap-size 256 --samples 4 --sun 200,12");
    ASSERT_EQ(bake.status, 0) << bake.output;
    fs::copy_file(root / "usr/lib/orsk-multipass/orsk-multipass", folder / "orsk-multipass");

    Image own = startPicture(folder.string());
    ASSERT_EQ(own.width, 400);
    EXPECT_LT(own.fractionNear(ClearColour, 3), 0.5);
    EXPECT_FALSE(fs::exists(folder / "Log.txt")) << "every texture loaded";
    if (!HasFailure()) fs::remove_all(folder);
}
