// The built viewer drawing a fixture scene beside it, and the menu's switches acting on it.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "viewer_process.h"

namespace {

constexpr std::array<int, 3> White{255, 255, 255};

struct SceneView : ViewerTest {
    void SetUp() override {
        // No textures beside it: every slot holds 0, so the wall is plain white.
        writeScene(dir, wallFacingStart(0, 0));
        startViewer();
    }
};

std::string describe(const Image& img) {
    auto c = img.at(img.width / 2, img.height / 2);
    return "centre " + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) +
           ", clear " + std::to_string(img.fractionNear(ClearColour, 3)) + ", white " +
           std::to_string(img.fractionNear(White, 3));
}

// The wall fills the middle of the view; the corners show the sky.
bool solidWall(const Image& img) {
    return img.at(img.width / 2, img.height / 2) == White && img.at(2, 2) == ClearColour &&
           img.fractionNear(White, 3) > 0.2;
}

bool wireWall(const Image& img) {
    double white = img.fractionNear(White, 3);
    return img.at(img.width / 2 + 20, img.height / 2 - 20) == ClearColour && white > 0.002 && white < 0.05 &&
           img.fractionNear(ClearColour, 3) + white > 0.99;
}

// Lit with no lights on, the wall gets only the ambient grey, twice over.
bool darkWall(const Image& img) {
    auto c = img.at(img.width / 2, img.height / 2);
    return c[0] < 40 && c[1] < 40 && c[2] < 40 && img.at(2, 2) == ClearColour;
}

}  // namespace

TEST_F(SceneView, TheWallShowsWhiteAndTheMenusSwitchesChangeIt) {
    Image img = viewer.waitForImage(solidWall);
    ASSERT_TRUE(solidWall(img)) << describe(img);

    ASSERT_TRUE(viewer.chooseFromMenu(PickWireframe)) << "no menu after a right click";  // Wireframe on
    img = viewer.waitForImage(wireWall);
    EXPECT_TRUE(wireWall(img)) << describe(img);

    ASSERT_TRUE(viewer.chooseFromMenu(PickWireframe));  // and off again
    img = viewer.waitForImage(solidWall);
    EXPECT_TRUE(solidWall(img)) << describe(img);

    ASSERT_TRUE(viewer.chooseFromMenu(PickLighting));  // Lighting on
    img = viewer.waitForImage(darkWall);
    EXPECT_TRUE(darkWall(img)) << describe(img);

    endWithEscape();
}

namespace {

// The centre of the white pixels, as fractions of the image's width and height.
std::pair<double, double> whiteCentre(const Image& img) {
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (img.at(x, y) == White) {
                sx += x;
                sy += y;
                n += 1;
            }
    if (n == 0) return {-1, -1};
    return {sx / n / img.width, sy / n / img.height};
}

bool centredWallAt(const Image& img, int width, int height) {
    auto [cx, cy] = whiteCentre(img);
    return img.width == width && img.height == height && std::abs(cx - 0.5) < 0.03 && std::abs(cy - 0.5) < 0.03;
}

}  // namespace

// A resize that comes while the window is minimised is passed over; the restore must still leave
// viewport and aspect fitting the window it shows.
TEST_F(SceneView, RestoredAtAnotherSizeTheViewFitsTheNewWindow) {
    if (!viewer.windowManagerRunning()) GTEST_SKIP() << "minimising needs a window manager";
    ASSERT_TRUE(centredWallAt(viewer.waitForImage(solidWall), 312, 213));
    viewer.minimise();
    for (int i = 0; i < 100 && !viewer.isMinimised(); ++i) sleepMs(20);
    ASSERT_TRUE(viewer.isMinimised());
    viewer.resize(600, 450);
    sleepMs(500);
    viewer.restore();
    Image img = viewer.waitForImage([](const Image& i) { return centredWallAt(i, 600, 450); });
    auto [cx, cy] = whiteCentre(img);
    EXPECT_TRUE(centredWallAt(img, 600, 450)) << img.width << "x" << img.height << ", wall centre " << cx << ","
                                               << cy << "; " << describe(img);
    endWithEscape();
}

// The directory's name is not UTF-8 (Latin-1 "café"): the viewer must still open the files in it.
TEST(SceneDirectory, ADirectoryNamedInLatin1StillHoldsTheScene) {
    std::string dir = makeRunDirectory("caf\xe9");
    writeScene(dir, wallFacingStart(0, 0));
    ViewerProcess viewer(dir);
    ASSERT_NE(viewer.display(), nullptr) << "no test display";
    ASSERT_TRUE(viewer.start());
    ASSERT_TRUE(viewer.waitForWindow()) << viewer.stderrText();
    Image img = viewer.waitForImage(solidWall);
    EXPECT_TRUE(solidWall(img)) << describe(img);
    viewer.focus();
    viewer.holdKey("Escape");
    EXPECT_EQ(viewer.waitForExit(3000), 0) << viewer.stderrText();
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}
