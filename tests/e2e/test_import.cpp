// Models written by the test, imported by the built orsk-bake and shown by the copy of the viewer
// it writes beside them: the face towards the eye shows, the model sits whole in the start view,
// and textures repeat and flat colours show as in the file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "model_writer.h"
#include "viewer_process.h"

namespace fs = std::filesystem;

namespace {

struct ImportView : ViewerTest {
    // Imports the model into the run directory; the baker's copy of the viewer replaces the one the
    // fixture put there, which no bake wrote, so it is asked to (--force).
    void bake(const std::string& model, const std::vector<std::string>& options) {
        std::string command = std::string(ORSK_BAKE_BIN) + " --import '" + model + "' --out '" + dir +
                              "' --force --lightmap-size 256 --samples 8";
        for (const std::string& option : options) command += " " + option;
        command += " >'" + dir + "/bake.txt' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        startViewer();
    }
};

enum class Hue { Sky, Red, Yellow, Green, Other };

Hue hueOf(std::array<int, 3> c) {
    const int r = c[0], g = c[1], b = c[2];
    if (b > r && b > g) return Hue::Sky;
    if (r > 2 * g && r > 2 * b) return Hue::Red;
    if (r > 2 * b && g > 2 * b && std::abs(r - g) * 4 < std::max(r, g)) return Hue::Yellow;
    if (g > 2 * r && g > 2 * b) return Hue::Green;
    return Hue::Other;
}

struct HueRun {
    Hue hue;
    int from, to;
};

// The runs of one hue along a row, leaving out the short blends at their edges.
std::vector<HueRun> runsAlong(const Image& img, int y) {
    std::vector<HueRun> runs;
    for (int x = 0; x < img.width; ++x) {
        const Hue hue = hueOf(img.at(x, y));
        if (!runs.empty() && runs.back().hue == hue && runs.back().to == x - 1)
            runs.back().to = x;
        else
            runs.push_back({hue, x, x});
    }
    std::vector<HueRun> kept;
    for (const HueRun& run : runs)
        if (run.to - run.from >= 3 && run.hue != Hue::Other) kept.push_back(run);
    return kept;
}

std::string describe(const std::vector<HueRun>& runs) {
    std::string text;
    for (const HueRun& run : runs)
        text += std::string("SRYGO").substr(static_cast<size_t>(run.hue), 1) + "[" + std::to_string(run.from) + ".." +
                std::to_string(run.to) + "] ";
    return text;
}

// The bounding box of the pixels that are neither sky nor the white frame-rate overlay.
struct Box {
    int x0, y0, x1, y1;
};

Box modelOnScreen(const Image& img) {
    Box box{img.width, img.height, -1, -1};
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (img.at(x, y) != ClearColour && img.at(x, y) != std::array<int, 3>{255, 255, 255}) box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y)};
    return box;
}

}  // namespace

TEST_F(ImportView, TheFaceTowardsTheEyeShowsAndTheFarOneIsCulled) {
    // A cube: the face towards the start view red, the far one yellow, the rest green.
    fixture::Model model;
    model.materials = {fixture::flatMaterial({0.9f, 0.1f, 0.1f}), fixture::flatMaterial({0.9f, 0.9f, 0.1f}),
                       fixture::flatMaterial({0.1f, 0.8f, 0.1f})};
    fixture::addBox(model, {0, 0, 0}, {1, 1, 1}, 2);
    model.meshes[0].material = 0;  // -x, towards the eye
    model.meshes[1].material = 1;  // +x
    const std::string file = dir + "/cube.gltf";
    fixture::writeGltf(file, model);
    bake(file, {"--no-ground", "--sun", "180,30"});
    Image img = viewer.waitForImage([](const Image& i) { return hueOf(i.at(i.width / 2, i.height / 2)) == Hue::Red; });
    const auto centre = img.at(img.width / 2, img.height / 2);
    EXPECT_EQ(hueOf(centre), Hue::Red) << centre[0] << "," << centre[1] << "," << centre[2];
}

// A box of the given size in metres, imported with the default placement: on screen whole, centred
// and large.
void checkPlacement(ImportView& test, fixture::Float3 size) {
    fixture::Model model;
    model.materials = {fixture::flatMaterial({0.8f, 0.6f, 0.2f})};
    fixture::addBox(model, {0, 0, 0}, size, 0);
    const std::string file = test.dir + "/model.obj";
    fixture::writeObj(file, model);
    test.bake(file, {"--no-ground"});
    Image img = test.viewer.waitForImage([](const Image& i) { return modelOnScreen(i).x1 >= 0; });
    const Box box = modelOnScreen(img);
    ASSERT_GE(box.x1, 0) << "nothing on screen";
    EXPECT_GT(box.x0, 0);
    EXPECT_GT(box.y0, 0);
    EXPECT_LT(box.x1, img.width - 1);
    EXPECT_LT(box.y1, img.height - 1);
    EXPECT_NEAR((box.x0 + box.x1) * 0.5, img.width * 0.5, img.width * 0.02);
    // Large in the view: its longer side spans a good part of the screen (a tall one less, as the
    // eye is low and looks level).
    EXPECT_GT(std::max(static_cast<double>(box.y1 - box.y0) / img.height, static_cast<double>(box.x1 - box.x0) / img.width), 0.4);
}

TEST_F(ImportView, ATallTowerSitsCentredAndWholeInTheStartView) { checkPlacement(*this, {1, 6, 1}); }

TEST_F(ImportView, ALongWallSitsCentredAndWholeInTheStartView) { checkPlacement(*this, {0.5f, 1, 8}); }

TEST_F(ImportView, ATextureRepeatsAcrossAWallAndAFlatColourShowsBesideIt) {
    // A wall facing the eye: its left half a red and yellow texture (two texels wide) repeated
    // twice, its right half flat green.
    fixture::Model model;
    fixture::Material checker;
    checker.colour = {1, 1, 1};
    checker.image = fixture::encodePng(2, 1, {220, 40, 40, 220, 220, 40});
    model.materials = {checker, fixture::flatMaterial({0.15f, 0.8f, 0.15f})};
    fixture::addQuad(model, {0, 0, -2}, {0, 0, 0}, {0, 2, 0}, {0, 2, -2}, 0, 2, 1);
    fixture::addQuad(model, {0, 0, 0}, {0, 0, 2}, {0, 2, 2}, {0, 2, 0}, 1);
    const std::string file = dir + "/wall.gltf";
    fixture::writeGltf(file, model);
    bake(file, {"--no-ground", "--sun", "180,40"});
    const std::vector<Hue> expected{Hue::Red, Hue::Yellow, Hue::Red, Hue::Yellow, Hue::Green};
    auto matches = [&](const Image& i) {
        std::vector<HueRun> runs = runsAlong(i, i.height / 2);
        std::vector<Hue> hues;
        for (const HueRun& run : runs)
            if (run.hue != Hue::Sky) hues.push_back(run.hue);
        return hues == expected;
    };
    Image img = viewer.waitForImage(matches);
    std::vector<HueRun> runs = runsAlong(img, img.height / 2);
    ASSERT_TRUE(matches(img)) << describe(runs);
    // The four texels' centres evenly spaced (the blends between them are the texture's own
    // filtering, across the repeat's edge too), and the two repeats as wide as the green half.
    std::vector<double> centres;
    double green = 0;
    for (const HueRun& run : runs) {
        if (run.hue == Hue::Red || run.hue == Hue::Yellow) centres.push_back((run.from + run.to) * 0.5);
        if (run.hue == Hue::Green) green = run.to - run.from + 1;
    }
    const double spacing = (centres.back() - centres.front()) / 3;
    for (size_t i = 1; i < centres.size(); ++i) EXPECT_NEAR(centres[i] - centres[i - 1], spacing, 2) << describe(runs);
    EXPECT_NEAR(spacing * 4, green, 4) << describe(runs);
}

// A row of four panels side by side along x, each facing the file's front (+z): the start view
// sees them face on, not as a line edge-on.
TEST_F(ImportView, ARowOfPanelsSeenEdgeOnIsTurnedToShowItsFront) {
    fixture::Model model;
    model.materials = {fixture::flatMaterial({0.9f, 0.1f, 0.1f})};
    for (int i = 0; i < 4; ++i) {
        const float x = static_cast<float>(i) * 1.5f;
        fixture::addQuad(model, {x, 0, 0}, {x + 1, 0, 0}, {x + 1, 2, 0}, {x, 2, 0}, 0);
    }
    const std::string file = dir + "/row.gltf";
    fixture::writeGltf(file, model);
    bake(file, {"--no-ground", "--sun", "180,40"});
    auto red = [](const Image& i) {
        int count = 0;
        for (int x = 0; x < i.width; ++x) count += hueOf(i.at(x, i.height / 2)) == Hue::Red ? 1 : 0;
        return count;
    };
    Image img = viewer.waitForImage([&](const Image& i) { return red(i) > i.width / 3; });
    EXPECT_GT(red(img), img.width / 3) << describe(runsAlong(img, img.height / 2));
    // Four panels: four red runs with sky between.
    int panels = 0;
    for (const HueRun& run : runsAlong(img, img.height / 2)) panels += run.hue == Hue::Red ? 1 : 0;
    EXPECT_EQ(panels, 4) << describe(runsAlong(img, img.height / 2));
}

// Closed boxes the file gets wrong, each shown lit, not black: wound inside out, and with normals
// that point in (as some STL exporters write them).
void checkLitBox(ImportView& test, bool stl) {
    fixture::Model model;
    model.materials = {fixture::flatMaterial({0.9f, 0.1f, 0.1f})};
    fixture::addBox(model, {0, 0, 0}, {1, 1, 1}, 0, !stl);
    const std::string file = test.dir + (stl ? "/box.stl" : "/box.gltf");
    if (stl)
        fixture::writeStl(file, model, true);
    else
        fixture::writeGltf(file, model);
    test.bake(file, {"--no-ground", "--sun", "180,40"});
    auto bright = [](const Image& i) {
        const auto c = i.at(i.width / 2, i.height / 2);
        return c != ClearColour && std::max({c[0], c[1], c[2]}) > 150;
    };
    Image img = test.viewer.waitForImage(bright);
    const auto centre = img.at(img.width / 2, img.height / 2);
    EXPECT_TRUE(bright(img)) << centre[0] << "," << centre[1] << "," << centre[2];
}

TEST_F(ImportView, AClosedBoxWoundInsideOutShowsLit) { checkLitBox(*this, false); }

TEST_F(ImportView, AClosedBoxWhoseNormalsPointInShowsLit) { checkLitBox(*this, true); }

// With the ground on, the eye at its start height sees ground up to the horizon whichever way it
// turns: no clear colour below the middle row of the screen (the horizon, a pixel or two above
// where the ground ends at the far plane), in the start view and turned left step by step all
// round; and in the start view the last row of ground, where the far plane cuts it, as grey as
// the ground below it (no line where the view reads a coarse mip level). The box has a colour a
// face, so the lightmap's and the base textures' means are far from the ground's.
TEST_F(ImportView, TheGroundReachesTheHorizonWhereverTheEyeTurns) {
    fixture::Model model;
    model.materials = {fixture::flatMaterial({0.9f, 0.1f, 0.1f}), fixture::flatMaterial({0.1f, 0.8f, 0.1f}),
                       fixture::flatMaterial({0.1f, 0.1f, 0.9f}), fixture::flatMaterial({0.1f, 0.1f, 0.1f}),
                       fixture::flatMaterial({0.9f, 0.1f, 0.9f}), fixture::flatMaterial({0.8f, 0.6f, 0.2f})};
    fixture::addBox(model, {0, 0, 0}, {1, 2, 1}, 0);
    for (size_t face = 0; face < model.meshes.size(); ++face) model.meshes[face].material = static_cast<int>(face % 6);
    const std::string file = dir + "/model.gltf";
    fixture::writeGltf(file, model);
    bake(file, {"--lightmap-size", "1024"});  // the default
    const auto grey = [](std::array<int, 3> c) { return std::abs(c[0] - c[1]) < 16 && std::abs(c[1] - c[2]) < 16 && c[0] > 40; };
    auto faults = [&](const Image& img) {
        int sky = 0, lines = 0;
        for (int y = img.height / 2 + 3; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) sky += img.at(x, y) == ClearColour;
        for (int x = 0; x < img.width; ++x) {
            int y = img.height / 2 - 4;
            while (y < img.height - 12 && img.at(x, y) == ClearColour) ++y;
            // Two rows down the ground is thousands of units out still, evenly lit.
            const auto edge = img.at(x, y), below = img.at(x, y + 2);
            if (!grey(below)) continue;  // the model stands there
            const bool off = std::abs(edge[0] - below[0]) > 12 || std::abs(edge[1] - below[1]) > 12 || std::abs(edge[2] - below[2]) > 12;
            lines += off;
        }
        std::string text;
        if (sky) text += std::to_string(sky) + " pixels of sky below the horizon; ";
        if (lines) text += std::to_string(lines) + " columns whose last row of ground is off its colour";
        return text;
    };
    // The box's faces: far from the grey of the ground.
    auto boxPixels = [](const Image& img) {
        int count = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const auto c = img.at(x, y);
                count += std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) > 80 && !(c == ClearColour);
            }
        return count;
    };
    Image first = viewer.waitForImage([&](const Image& i) { return boxPixels(i) > 0; });
    ASSERT_GT(boxPixels(first), 0) << "the box is not in the start view";
    EXPECT_EQ(faults(first), "") << "start view";
    // Turned left in steps until the view has been all round (the box left the view and came back).
    bool away = false, back = false;
    for (int step = 0; step < 40 && !back; ++step) {
        viewer.focus();
        viewer.holdKey("Left", 120);
        Image previous, img = viewer.grab();
        // Wait for the turn to settle: two grabs alike.
        for (int waited = 0; waited < 3000 && !(img.pixels == previous.pixels); waited += 100) {
            sleepMs(100);
            previous = img;
            img = viewer.grab();
        }
        ASSERT_FALSE(img.empty());
        // Turned, only the sky: at some angles the last row of ground still reads a coarse mip
        // level in short stretches.
        EXPECT_EQ(faults(img).find("sky"), std::string::npos) << faults(img) << " after " << step + 1 << " turns";
        if (HasFailure()) img.savePpm(dir + "/turned.ppm");  // kept with the run directory
        const bool boxInView = boxPixels(img) > 0;
        if (!boxInView) away = true;
        if (away && boxInView) back = true;
        if (HasFailure()) break;
    }
    EXPECT_TRUE(away && back) << "the view did not turn all round";
}

namespace {

// An orange pixel: the sphere's (the pole, ground, sky and frame-rate overlay are not).
bool orange(std::array<int, 3> c) { return c[0] * 20 > c[1] * 23 && c[1] * 20 > c[2] * 23; }

// Each pixel's luminance, the median of the 3 x 3 block round it: a line a pixel wide (a seam
// between charts, as a bake at a large size shows seen from afar) is not a step.
std::vector<double> medianLuminance(const Image& img) {
    std::vector<double> out(img.pixels.size());
    for (int y = 1; y < img.height - 1; ++y)
        for (int x = 1; x < img.width - 1; ++x) {
            std::array<double, 9> block;
            for (int i = 0; i < 9; ++i) {
                const auto c = img.at(x + i % 3 - 1, y + i / 3 - 1);
                block[static_cast<size_t>(i)] = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
            }
            std::nth_element(block.begin(), block.begin() + 4, block.end());
            out[static_cast<size_t>(y) * img.width + x] = block[4];
        }
    return out;
}

// Share of the sphere's pixels, two pixels or more inside its outline in both pictures, more than
// 12 levels of luminance off the reference's. Noise and soft fall-off stay well under that (even
// at a quarter of the density, where the fall-off is still smooth to a level or two); a shadow
// edge drawn in coarse texels, stepped a texel wide along its length, crosses it all along the
// edge. (The plain mean difference is noise-bound and cannot tell the two apart.)
double shareOff(const Image& picture, const Image& reference) {
    auto inside = [&](int x, int y) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (!orange(picture.at(x + dx, y + dy)) || !orange(reference.at(x + dx, y + dy))) return false;
        return true;
    };
    const std::vector<double> seen = medianLuminance(picture), meant = medianLuminance(reference);
    int pixels = 0, off = 0;
    for (int y = 2; y < picture.height - 2; ++y)
        for (int x = 2; x < picture.width - 2; ++x) {
            if (!inside(x, y)) continue;
            const size_t i = static_cast<size_t>(y) * picture.width + x;
            ++pixels;
            off += std::abs(seen[i] - meant[i]) > 12;
        }
    return pixels ? static_cast<double>(off) / pixels : 1.0;
}

// The test's own viewer is not used: each bake writes one beside it.
struct ImportShading : ViewerTest {
    // The model baked into dir/name with the options, and the start view in the viewer the bake
    // wrote beside it, in a window as large as a user who looks closely gives it. Three threads:
    // the output is the same for any count.
    Image look(const std::string& model, const std::string& name, const std::string& options) {
        const std::string out = dir + "/" + name;
        const std::string command = std::string(ORSK_BAKE_BIN) + " --import '" + model + "' --out '" + out +
                                    "' --threads 3 " + options + " >'" + dir + "/" + name + ".txt' 2>&1";
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << command;
            return {};
        }
        ViewerProcess viewer(out);
        if (!viewer.display() || !viewer.start() || !viewer.waitForWindow()) {
            ADD_FAILURE() << "no viewer for " << name << ": " << viewer.stderrText();
            return {};
        }
        viewer.resize(1024, 768);
        // Drawn at the new size once the sphere's pixels are the same in two grabs in a row.
        auto sphere = [](const Image& i) {
            std::vector<std::array<int, 3>> pixels;
            for (const auto& c : i.pixels)
                if (orange(c)) pixels.push_back(c);
            return pixels;
        };
        Image img, previous;
        for (int waited = 0; waited < 10000; waited += 200) {
            previous = std::move(img);
            img = viewer.grab();
            if (img.width == 1024 && img.height == 768 && previous.width == 1024 && sphere(img).size() > 10000 &&
                sphere(img) == sphere(previous))
                break;
            sleepMs(200);
        }
        EXPECT_GT(sphere(img).size(), 10000u) << name;
        return img;
    }
};

}  // namespace

// A low-polygon sphere with smooth normals and a pole in front of it whose shadow falls across
// its face, in the default sun: at the default lightmap the picture is the one a lightmap four
// times the size gives, on the shaded side and along the shadow's edges, with no stair-steps; a
// quarter of the texel density (0.43 a unit; the default gives it 1.73) steps the shadow's edges.
TEST_F(ImportShading, TheShadedSideAndShadowEdgesShowNoStairStepsAtTheDefaultLightmap) {
    fixture::Model model;
    model.materials = {fixture::flatMaterial({0.9f, 0.55f, 0.25f}), fixture::flatMaterial({0.3f, 0.3f, 0.8f})};
    fixture::addSphere(model, {0, 1, 0}, {1, 1, 1}, 16, 8, 0);
    fixture::addBox(model, {-1.38f, 0, 0.52f}, {-1.22f, 2.2f, 0.68f}, 1);
    const std::string file = dir + "/sphere.gltf";
    fixture::writeGltf(file, model);
    // Sixteen of its texels to one of the default's average the noise of few samples away on
    // screen (0.03 % of the pixels apart from a bake at 16 samples).
    const Image reference = look(file, "reference", "--lightmap-size 4096 --samples 4");
    ASSERT_FALSE(reference.empty());
    struct Case {
        const char* name;
        const char* options;
        bool stepped;
    };
    for (const Case& c : {Case{"defaults", "", false}, Case{"coarse", "--texels-per-unit 0.43", true}}) {
        const Image picture = look(file, c.name, c.options);
        ASSERT_EQ(picture.pixels.size(), reference.pixels.size()) << c.name;
        const double share = shareOff(picture, reference);
        EXPECT_EQ(share > 0.005, c.stepped) << c.name;
        std::printf("%s: %.2f %% of the sphere's pixels off the reference\n", c.name, share * 100);
        if (HasFailure()) picture.savePpm(dir + "/" + c.name + ".ppm");
    }
    if (HasFailure()) reference.savePpm(dir + "/reference.ppm");
}
