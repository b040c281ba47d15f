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
