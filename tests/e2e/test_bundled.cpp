// The viewer on the bundled scene, from its start position without a key touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "viewer_process.h"

namespace {

int brightness(const std::array<int, 3>& c) { return (c[0] + c[1] + c[2]) / 3; }

}  // namespace

TEST_F(ViewerTest, TheBundledSceneShowsTexturedWithLightAndShadow) {
    copyBundledScene(dir);
    startViewer();
    viewer.resize(800, 600);
    Image img = viewer.waitForImage([](const Image& i) { return i.width == 800 && i.height == 600; });
    sleepMs(500);
    img = viewer.grab();
    ASSERT_EQ(img.width, 800);

    // Sky above the roofs, the town below: the clear colour fills some of the top and none of the bottom.
    double sky = 0, ground = 0;
    for (int x = 0; x < img.width; ++x) {
        sky += img.at(x, 5) == ClearColour;
        ground += img.at(x, img.height - 80) == ClearColour;
    }
    EXPECT_GT(sky / img.width, 0.2);
    EXPECT_EQ(ground, 0);
    EXPECT_LT(img.fractionNear(ClearColour, 3), 0.5);

    // Textured and lit: the lower part holds many distinct colours, neither plain white nor black,
    // and both sunlit and shaded ground (the brightest pixels are far brighter than the darkest).
    std::vector<int> levels;
    std::set<std::array<int, 3>> colours;
    for (int y = img.height / 2; y < img.height; y += 3)
        for (int x = 0; x < img.width; x += 3) {
            colours.insert(img.at(x, y));
            levels.push_back(brightness(img.at(x, y)));
        }
    EXPECT_GT(colours.size(), 500u);
    EXPECT_LT(img.fractionNear({255, 255, 255}, 3), 0.01);
    std::sort(levels.begin(), levels.end());
    int dark = levels[levels.size() / 20], bright = levels[levels.size() * 19 / 20];
    EXPECT_GT(bright - dark, 60) << "5th percentile " << dark << ", 95th " << bright;
    EXPECT_GT(dark, 10) << "shade is never black";

    EXPECT_FALSE(std::filesystem::exists(dir + "/Log.txt"));
    endWithEscape();
}
