// The viewer as the package installs it, unpacked with dpkg-deb -x: started through its link on
// the bundled scene, copied beside a scene the user baked into a folder of their own, and opened
// on a model file by the packaged launcher as the desktop starts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "fixtures.h"
#include "model_writer.h"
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

TEST(PackagedLauncher, OpensAModelFileAsTheDesktopDoesThroughThePackagesEntry) {
    // The package's entry for model files as the default for glTF in the user's own folders, its
    // Exec the packaged link (as /usr/bin is on the desktop's PATH).
    fs::path root = packageRoot();
    fs::path home = freshTestDirectory("orsk-package-open");
    fs::create_directories(home / "data/applications");
    fs::create_directories(home / "config");
    std::ifstream in(root / "usr/share/applications/orsk-open.desktop");
    std::string entry{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    entry = std::regex_replace(entry, std::regex("\nExec=orsk-open"), "\nExec=" + (root / "usr/bin/orsk-open").string());
    std::ofstream(home / "data/applications/orsk-open.desktop") << entry;
    std::ofstream(home / "config/mimeapps.list") << "[Default Applications]\nmodel/gltf+json=orsk-open.desktop\n";
    fixture::Model model;
    model.materials = {fixture::flatMaterial({0.9f, 0.1f, 0.1f})};
    fixture::addBox(model, {0, 0, 0}, {1, 1, 1}, 0);
    fixture::writeGltf((home / "box.gltf").string(), model);

    const std::string environment = "XDG_DATA_HOME=" + quote((home / "data").string()) +
                                    " XDG_CONFIG_HOME=" + quote((home / "config").string()) +
                                    " XDG_CACHE_HOME=" + quote((home / "cache").string()) + " ";
    // The launcher and the viewer it becomes keep gio's output: into a file, not our pipe.
    CommandResult open = run(environment + "gio open " + quote((home / "box.gltf").string()) + " > " +
                             quote((home / "gio.txt").string()));
    ASSERT_EQ(open.status, 0) << open.output;
    // The viewer copy in the cache, baked by the packaged baker: its window shows the red box.
    ViewerProcess display(home.string());
    Image picture;
    Window shown = 0;
    for (int waited = 0; waited < 60000 && !shown; waited += 100) {
        sleepMs(100);
        shown = findWindowTitled(display.display(), ViewerCaption);
    }
    ASSERT_NE(shown, 0u) << "no viewer window";
    int red = 0;
    for (int waited = 0; waited < 5000 && red < 100; waited += 100) {
        sleepMs(100);
        picture = display.grabWindow(shown);
        red = 0;
        for (const auto& p : picture.pixels) red += p[0] > 2 * std::max(p[1], p[2]) && p[0] > 40;
    }
    EXPECT_GE(red, 100) << "the red box";
    endWindowOwner(display.display(), shown);
    // The scene and its viewer copy are in the user's cache, none in the system's folder.
    int scenes = 0;
    for (const auto& folder : fs::directory_iterator(home / "cache/orsk-multipass/scenes")) {
        EXPECT_TRUE(fs::exists(folder.path() / "orsk-multipass")) << folder.path();
        ++scenes;
    }
    EXPECT_EQ(scenes, 1);
    EXPECT_FALSE(fs::exists(root / "usr/lib/orsk-multipass/Log.txt"));
    if (!HasFailure()) fs::remove_all(home);
}
