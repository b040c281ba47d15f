// The built viewer with fixture textures beside it: base times lightmap on screen, and a lost texture logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures.h"
#include "viewer_process.h"

namespace fs = std::filesystem;

namespace {

struct Textures : ViewerTest {
    void SetUp() override {
        writeScene(dir, wallFacingStart(0, 0));
        writeFile(dir + "/ground.tga", solidTga24(64, 64, 0, 255, 0));
        writeFile(dir + "/roof.tga", solidTga24(64, 64, 255, 0, 255));
        writeFile(dir + "/lightmap.tga", solidTga24(64, 64, 128, 255, 128));
    }
    std::string log() {
        std::ifstream in(dir + "/Log.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The middle of the client area lies on the wall; a 41 x 41 square around it must be all of one colour.
bool wallShows(const Image& img, std::array<int, 3> colour) {
    int cx = img.width / 2, cy = img.height / 2;
    for (int y = cy - 20; y <= cy + 20; y += 4)
        for (int x = cx - 20; x <= cx + 20; x += 4)
            for (int c = 0; c < 3; ++c)
                if (std::abs(img.at(x, y)[c] - colour[c]) > 12) return false;
    return true;
}

std::string centre(const Image& img) {
    if (img.empty()) return "no image";
    auto p = img.at(img.width / 2, img.height / 2);
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

}  // namespace

TEST_F(Textures, TheWallShowsItsBaseTextureTimesItsLightmap) {
    writeFile(dir + "/wall.tga", solidTga24(64, 64, 200, 100, 50));
    startViewer();

    const std::array<int, 3> product{200 * 128 / 255, 100, 50 * 128 / 255};
    Image img = viewer.waitForImage([&](const Image& i) { return wallShows(i, product); });
    EXPECT_TRUE(wallShows(img, product)) << "centre " << centre(img);
    EXPECT_EQ(log(), "");
}

TEST_F(Textures, AMissingTextureIsLoggedAsLostAndTheSceneStillDraws) {
    startViewer();

    // With no base texture the first pass is plain white, so the lightmap alone shows.
    const std::array<int, 3> lightmap{128, 255, 128};
    Image img = viewer.waitForImage([&](const Image& i) { return wallShows(i, lightmap); });
    EXPECT_TRUE(wallShows(img, lightmap)) << "centre " << centre(img);
    // The viewer names its files from its own real directory.
    EXPECT_EQ(log(), "Texture Lost: " + fs::canonical(dir).string() + "/wall.tga\r\n");
}
