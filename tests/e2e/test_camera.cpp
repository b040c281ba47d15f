// The built viewer flown from the keyboard: the frame rate in its corner, forward flight, turns, Escape.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "viewer_process.h"

namespace {

constexpr std::array<int, 3> White{255, 255, 255};
constexpr int Width = 312, Height = 213;
// The text sits 50 pixels left of the right edge with its line 10 up; nothing of it goes higher than this.
constexpr int OverlayLeft = Width - 50, OverlayTop = Height - 25;

using P = std::array<float, 3>;

// Two triangles with corners given clockwise as seen from the eye (front faces are culled).
void panel(std::vector<FixtureVertex>& out, P topLeft, P topRight, P bottomRight, P bottomLeft) {
    auto v = [](P p) { return FixtureVertex{{p[0], p[1], p[2]}, {0, 1, 0}, {0, 0}, {0, 0}, 0, 0}; };
    for (P p : {topLeft, topRight, bottomRight, topLeft, bottomRight, bottomLeft}) out.push_back(v(p));
}

// A 600 x 480 wall 728 units ahead of the start eye (-128, 40, 0), centred on the line of sight.
std::vector<FixtureVertex> wallAhead() {
    std::vector<FixtureVertex> v;
    panel(v, {600, 280, -300}, {600, 280, 300}, {600, -200, 300}, {600, -200, -300});
    return v;
}

// Three tall walls closing off the half of the world with z > 0 around the start eye: at the start
// the right half of the picture is wall, the left half empty, with the edge on the centre column.
std::vector<FixtureVertex> wallsOnTheRight() {
    const float front = 872, back = -1128, side = 1000, top = 1040, bottom = -960;
    std::vector<FixtureVertex> v;
    panel(v, {front, top, 0}, {front, top, side}, {front, bottom, side}, {front, bottom, 0});
    panel(v, {front, top, side}, {back, top, side}, {back, bottom, side}, {front, bottom, side});
    panel(v, {back, top, side}, {back, top, 0}, {back, bottom, 0}, {back, bottom, side});
    return v;
}

bool white(const Image& img, int x, int y) {
    auto c = img.at(x, y);
    return std::abs(c[0] - White[0]) <= 12 && std::abs(c[1] - White[1]) <= 12 && std::abs(c[2] - White[2]) <= 12;
}

struct Span {
    int first = -1, last = -1, count = 0;
    double centre() const { return (first + last) / 2.0; }
    int length() const { return count == 0 ? 0 : last - first + 1; }
};

Span whiteInRow(const Image& img, int y) {
    Span s;
    for (int x = 0; x < img.width; ++x)
        if (white(img, x, y)) {
            if (s.first < 0) s.first = x;
            s.last = x;
            ++s.count;
        }
    return s;
}

Span whiteInColumn(const Image& img, int x) {
    Span s;
    for (int y = 0; y < img.height; ++y)
        if (white(img, x, y)) {
            if (s.first < 0) s.first = y;
            s.last = y;
            ++s.count;
        }
    return s;
}

struct Flight : ViewerTest {
    void start() {
        startViewer();
        viewer.focus();
    }
    // The first picture with that much scene on its centre row, or the last one tried.
    Image sceneShown(int centreRowWhiteAtLeast) {
        return viewer.waitForImage(
            [&](const Image& i) { return whiteInRow(i, Height / 2).count >= centreRowWhiteAtLeast; }, 3000);
    }
    // After the keys are released the damped rates die out within a few frames.
    Image settled() {
        sleepMs(300);
        return viewer.grab();
    }
};

}  // namespace

TEST_F(Flight, TheFrameRateIsPrintedInWhiteAtTheLowerRight) {
    start();  // no scene files: only the clear colour and the text
    auto textShown = [](const Image& i) {
        int n = 0;
        for (int y = OverlayTop; y < i.height; ++y)
            for (int x = OverlayLeft - 2; x < i.width; ++x) n += white(i, x, y);
        return n >= 20;
    };
    Image img = viewer.waitForImage(textShown);
    ASSERT_TRUE(textShown(img)) << "no white text in the lower right corner";
    int left = Width, bottom = 0, stray = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            if (white(img, x, y)) {
                left = std::min(left, x);
                bottom = std::max(bottom, y);
                stray += x < OverlayLeft - 2 || y < OverlayTop;
            } else {
                auto c = img.at(x, y);
                stray += std::abs(c[0] - ClearColour[0]) > 3 || std::abs(c[1] - ClearColour[1]) > 3 ||
                         std::abs(c[2] - ClearColour[2]) > 3;
            }
        }
    EXPECT_EQ(stray, 0) << "the rest of the picture is the clear colour";
    EXPECT_LE(left, OverlayLeft + 2) << "the text starts 50 pixels from the right edge";
    EXPECT_GT(bottom, Height - 12) << "and sits about 10 pixels above the bottom";
    EXPECT_LT(bottom, Height - 5);
    endWithEscape();
}

TEST_F(Flight, HoldingUpFliesForwardSoTheWallAheadGrowsAboutTheCentre) {
    writeScene(dir, wallAhead());
    start();
    Image before = sceneShown(50);
    Span row0 = whiteInRow(before, Height / 2), column0 = whiteInColumn(before, Width / 2);
    ASSERT_GE(row0.count, 50) << "the wall is not drawn";
    ASSERT_NEAR(row0.centre(), (Width - 1) / 2.0, 3);

    viewer.holdKey("Up", 150);
    Image after = settled();
    Span row1 = whiteInRow(after, Height / 2), column1 = whiteInColumn(after, Width / 2);
    EXPECT_GT(row1.length(), row0.length() * 11 / 10) << "nearer, the wall is wider";
    EXPECT_GT(column1.length(), column0.length() * 11 / 10) << "and taller";
    EXPECT_EQ(row1.count, row1.length()) << "and still one piece";
    EXPECT_NEAR(row1.centre(), row0.centre(), 3) << "flying along the line of sight keeps it centred";
    EXPECT_NEAR(column1.centre(), column0.centre(), 3);
    endWithEscape();
}

TEST_F(Flight, TheArrowKeysTurnTheView) {
    struct Case {
        const char* key;
        bool wallMovesRight;  // turning left brings the empty side into view
    };
    for (Case c : {Case{"Left", true}, Case{"Right", false}}) {
        SCOPED_TRACE(c.key);
        ViewerProcess run(dir);
        writeScene(dir, wallsOnTheRight());
        ASSERT_TRUE(run.start());
        ASSERT_TRUE(run.waitForWindow()) << run.stderrText();
        run.focus();
        Image before = run.waitForImage([](const Image& i) { return whiteInRow(i, Height / 2).count >= 100; }, 3000);
        Span row0 = whiteInRow(before, Height / 2);
        ASSERT_GE(row0.count, 100) << "the walls are not drawn";
        ASSERT_NEAR(row0.first, Width / 2, 3) << "the wall's edge starts on the centre column";
        ASSERT_EQ(row0.last, Width - 1);

        run.holdKey(c.key, 100);
        sleepMs(300);
        Image after = run.grab();
        Span row1 = whiteInRow(after, Height / 2);
        if (c.wallMovesRight) {
            EXPECT_LT(row1.count, row0.count - 20) << "the edge moved right";
            if (row1.count > 0) {
                EXPECT_EQ(row1.last, Width - 1) << "what is left of the wall is on the right";
            }
        } else {
            EXPECT_GT(row1.count, row0.count + 20) << "the edge moved left";
            EXPECT_EQ(row1.last, Width - 1);
        }
        EXPECT_EQ(row1.count, row1.length()) << "one edge, no gaps";
        run.holdKey("Escape");
        EXPECT_EQ(run.waitForExit(3000), 0);
    }
}

TEST_F(Flight, EscapeStillEndsWhileFlying) {
    writeScene(dir, wallAhead());
    start();
    viewer.keyDown("Up");
    viewer.keyDown("Left");
    viewer.keyDown("KP_Subtract");
    sleepMs(200);
    viewer.holdKey("Escape");
    viewer.keyUp("Up");
    viewer.keyUp("Left");
    viewer.keyUp("KP_Subtract");
    EXPECT_EQ(viewer.waitForExit(3000), 0);
}
