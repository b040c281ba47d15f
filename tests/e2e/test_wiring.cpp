// The built viewer's wiring that no single handler shows: auto-repeat, focus, keypad, keyboard
// layouts, the start-up GL state, texture slots, the overlay under lighting, and the user's locale.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "scene/format.h"
#include "viewer_process.h"

namespace fs = std::filesystem;

namespace {

using Colour = std::array<int, 3>;
using P = std::array<float, 3>;

constexpr Colour White{255, 255, 255}, Red{255, 0, 0}, Green{0, 255, 0}, Blue{0, 0, 255}, Yellow{255, 255, 0};
constexpr int Width = 312, Height = 213;
// The eye at start, looking along +x with +z to the right and +y up; the view is 60 degrees high.
constexpr P Eye{-128, 40, 0};
// The frame-rate text: 50 pixels left of the right edge, its line 10 up; nothing of it goes higher.
constexpr int OverlayLeft = Width - 52, OverlayTop = Height - 25;

bool near(Colour c, Colour wanted, int tolerance = 12) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(c[i] - wanted[i]) > tolerance) return false;
    return true;
}

std::string text(Colour c) { return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]); }

// Where a point shows in the start view.
std::array<int, 2> pixelOf(P p) {
    double depth = p[0] - Eye[0];
    double halfHeight = depth * std::tan(30 * M_PI / 180), halfWidth = halfHeight * Width / Height;
    return {static_cast<int>(std::lround((Width - 1) / 2.0 + (p[2] - Eye[2]) / halfWidth * Width / 2)),
            static_cast<int>(std::lround((Height - 1) / 2.0 - (p[1] - Eye[1]) / halfHeight * Height / 2))};
}

// Every pixel of the 7 x 7 square around the point's pixel is of that colour.
bool shows(const Image& img, P p, Colour wanted) {
    if (img.empty()) return false;
    auto [px, py] = pixelOf(p);
    for (int y = py - 3; y <= py + 3; ++y)
        for (int x = px - 3; x <= px + 3; ++x)
            if (!near(img.at(x, y), wanted)) return false;
    return true;
}

std::string seen(const Image& img, P p) {
    if (img.empty()) return "no image";
    auto [px, py] = pixelOf(p);
    return text(img.at(px, py));
}

// Two triangles over the corners a, b, c, d (in order round the quad) in base slot `slot`, all at
// base texture coordinate (u, 0.5). Wound clockwise as seen from the eye, so drawn (front faces
// are culled), or counter-clockwise when `drawnFromEye` is false.
void quad(std::vector<FixtureVertex>& out, P a, P b, P c, P d, bool drawnFromEye, int32_t slot = 0, float u = 0.5f) {
    auto minus = [](P p, P q) { return P{p[0] - q[0], p[1] - q[1], p[2] - q[2]}; };
    P e1 = minus(b, a), e2 = minus(c, a), toEye = minus(Eye, a);
    P normal{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    bool counterClockwise = normal[0] * toEye[0] + normal[1] * toEye[1] + normal[2] * toEye[2] > 0;
    if (counterClockwise == drawnFromEye) std::swap(b, d);
    auto v = [&](P p) { return FixtureVertex{{p[0], p[1], p[2]}, {-1, 0, 0}, {u, 0.5f}, {0.5f, 0.5f}, slot, 0}; };
    for (P p : {a, b, c, a, c, d}) out.push_back(v(p));
}

// A wall across the line of sight at distance x, spanning z0..z1 and y0..y1, facing the eye.
void wall(std::vector<FixtureVertex>& out, float x, float z0, float z1, float y0, float y1, int32_t slot = 0,
          float u = 0.5f) {
    quad(out, {x, y1, z0}, {x, y1, z1}, {x, y0, z1}, {x, y0, z0}, true, slot, u);
}

// Texture coordinates of the four stripes of stripesTga().
constexpr float RedStripe = 0.125f, GreenStripe = 0.375f, BlueStripe = 0.625f, YellowStripe = 0.875f;

// Four vertical stripes, red, green, blue and yellow from the left.
std::vector<uint8_t> stripesTga() {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) {
            Colour c = std::array{Red, Green, Blue, Yellow}[x / 16];
            pixels.insert(pixels.end(), {static_cast<uint8_t>(c[2]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[0])});
        }
    return tgaFile(64, 8, 24, 2, pixels);
}

std::string textureFile(const std::string& dir, orsk::TextureFileIndex index) {
    return dir + "/" + orsk::TextureFiles[index].name;
}

// The white run along a row: where it starts and ends.
struct Span {
    int first = -1, last = -1;
    int length() const { return first < 0 ? 0 : last - first + 1; }
};

Span whiteInRow(const Image& img, int y) {
    Span s;
    for (int x = 0; x < img.width; ++x)
        if (near(img.at(x, y), White)) {
            if (s.first < 0) s.first = x;
            s.last = x;
        }
    return s;
}

Span whiteInColumn(const Image& img, int x) {
    Span s;
    for (int y = 0; y < img.height; ++y)
        if (near(img.at(x, y), White)) {
            if (s.first < 0) s.first = y;
            s.last = y;
        }
    return s;
}

// A 600 x 480 white wall 728 units ahead, centred on the line of sight.
std::vector<FixtureVertex> wallAhead() {
    std::vector<FixtureVertex> v;
    wall(v, 600, -300, 300, -200, 280);
    return v;
}

// A 2000 x 1600 white wall 3128 units ahead: room to fly for seconds before it fills the view.
std::vector<FixtureVertex> farWall() {
    std::vector<FixtureVertex> v;
    wall(v, 3000, -1000, 1000, -760, 840);
    return v;
}

struct Wiring : ViewerTest {
    void start() {
        startViewer();
        viewer.focus();
    }
    // The wall's width along the centre row once it is drawn.
    int wallWidth() {
        Image img = viewer.waitForImage([](const Image& i) { return whiteInRow(i, Height / 2).length() > 0; }, 3000);
        return whiteInRow(img, Height / 2).length();
    }
    // After the keys are released the damped rates die out within a few frames.
    Image settled() {
        sleepMs(300);
        return viewer.grab();
    }
};

}  // namespace

TEST_F(Wiring, AKeyHeldPastTheAutoRepeatDelayKeepsFlying) {
    writeScene(dir, farWall());
    start();
    unsigned int delayMs = 0, intervalMs = 0;
    ASSERT_TRUE(XkbGetAutoRepeatRate(viewer.display(), XkbUseCoreKbd, &delayMs, &intervalMs));
    XKeyboardState keyboard{};
    XGetKeyboardControl(viewer.display(), &keyboard);
    KeyCode up = viewer.keyCodeNow("Up");
    ASSERT_EQ(keyboard.global_auto_repeat, AutoRepeatModeOn) << "the server must repeat held keys";
    ASSERT_TRUE(keyboard.auto_repeats[up / 8] & (1 << (up % 8))) << "the server must repeat Up";
    int before = wallWidth();
    ASSERT_GT(before, 50) << "the wall is not drawn";

    // Up held: past the delay the server sends a release and a press for every repeat, and the key
    // must stay down through them. (Qt hands over each pair in one event pump, so what shows here
    // is a repeat's release that lifts the key for good, as when the repeated press is dropped.)
    viewer.keyDownCode(up);
    sleepMs(static_cast<int>(delayMs + 5 * intervalMs));
    int repeating = whiteInRow(viewer.grab(), Height / 2).length();
    sleepMs(600);
    int later = whiteInRow(viewer.grab(), Height / 2).length();
    viewer.keyUpCode(up);
    EXPECT_GT(repeating, before + 5) << "flying before the repeats began";
    EXPECT_GT(later, repeating + 5) << "still flying while the key repeats";
    EXPECT_LT(later, Width) << "the wall is still ahead";
    endWithEscape();
}

TEST_F(Wiring, AKeyHeldWhileTheFocusMovesAwayStopsActing) {
    writeScene(dir, farWall());
    start();
    int before = wallWidth();
    ASSERT_GT(before, 50) << "the wall is not drawn";

    viewer.keyDown("Up");
    sleepMs(300);
    viewer.focusAnotherWindow();
    Image moved = settled();
    sleepMs(500);
    Image later = viewer.grab();
    viewer.keyUp("Up");  // into the other window
    int movedWidth = whiteInRow(moved, Height / 2).length();
    EXPECT_GT(movedWidth, before + 5) << "the key flew the camera while the viewer had the focus";
    EXPECT_EQ(whiteInRow(later, Height / 2).length(), movedWidth) << "the key stopped acting with the focus gone";
    endWithEscape();
}

TEST_F(Wiring, KeypadMinusRaisesAndKeypadPlusLowersTheEyeTheMainRowKeysDoNothing) {
    writeScene(dir, wallAhead());
    start();
    struct Case {
        const char* key;
        bool shift;
        int rowsDown;  // how the wall's top edge moves on screen: down when the eye rises
    };
    Image first = viewer.waitForImage([](const Image& i) { return whiteInColumn(i, Width / 2).length() > 50; });
    int top = whiteInColumn(first, Width / 2).first;
    ASSERT_GT(top, 10) << "the wall's top edge is not in view";
    for (Case c : {Case{"KP_Subtract", false, 1}, Case{"KP_Add", false, -1}, Case{"minus", false, 0},
                   Case{"equal", false, 0}, Case{"equal", true, 0} /* plus */, Case{"KP_Add", false, -1},
                   Case{"KP_Subtract", false, 1}}) {
        SCOPED_TRACE(std::string(c.shift ? "Shift+" : "") + c.key);
        if (c.shift) viewer.keyDown("Shift_L");
        viewer.holdKey(c.key, 300);
        if (c.shift) viewer.keyUp("Shift_L");
        int after = whiteInColumn(settled(), Width / 2).first;
        if (c.rowsDown > 0) {
            EXPECT_GT(after, top + 3);
        } else if (c.rowsDown < 0) {
            EXPECT_LT(after, top - 3);
        } else {
            EXPECT_EQ(after, top);
        }
        top = after;
    }
    endWithEscape();
}

TEST_F(Wiring, UnderOtherLayoutsTheLettersFlyFromTheRightPhysicalKeys) {
    struct Case {
        const char* layout;
        const char* usKey;  // the physical key, by its US-layout letter
        const char* why;
    };
    KeyboardLayoutSwitch layouts(dir);
    ASSERT_TRUE(layouts.saved()) << "xkbcomp could not read the keymap";
    for (Case c : {Case{"ru", "w", "Russian has no Latin letters: the W key is still W"},
                   Case{"fr", "z", "AZERTY has its W where US has Z"}}) {
        SCOPED_TRACE(c.why);
        // The physical key's keycode, from the US layout.
        ASSERT_TRUE(layouts.set("us"));
        ViewerProcess run(dir);
        KeyCode key = run.keyCodeNow(c.usKey);
        ASSERT_NE(key, 0);
        ASSERT_TRUE(layouts.set(c.layout));
        writeScene(dir, wallAhead());
        ASSERT_TRUE(run.start());
        ASSERT_TRUE(run.waitForWindow()) << run.stderrText();
        run.focus();
        Image before = run.waitForImage([](const Image& i) { return whiteInRow(i, Height / 2).length() > 50; }, 3000);
        int width = whiteInRow(before, Height / 2).length();
        ASSERT_GT(width, 50) << "the wall is not drawn";
        run.holdKeyCode(key, 150);
        sleepMs(300);
        EXPECT_GT(whiteInRow(run.grab(), Height / 2).length(), width * 11 / 10) << "flying forward, the wall grows";
        run.holdKey("Escape");
        EXPECT_EQ(run.waitForExit(3000), 0);
    }
}

TEST_F(Wiring, AtStartFrontFacesAreCulledAndTheNearerOrTheLaterOfEqualDepthWins) {
    std::vector<FixtureVertex> scene;
    // Ahead, a closed box wound counter-clockwise as seen from outside, as a closed room of the
    // scene is: only the inside of its far faces shows. Near face red, far face green, sides yellow.
    const float x0 = 250, x1 = 400, y0 = -30, y1 = 110, z0 = -70, z1 = 70;
    auto face = [&](P a, P b, P c, P d, P outward, float u) {
        P toEye{Eye[0] - a[0], Eye[1] - a[1], Eye[2] - a[2]};
        bool eyeOutside = outward[0] * toEye[0] + outward[1] * toEye[1] + outward[2] * toEye[2] > 0;
        quad(scene, a, b, c, d, !eyeOutside, 0, u);
    };
    face({x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}, {x0, y0, z0}, {-1, 0, 0}, RedStripe);
    face({x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {x1, y0, z0}, {1, 0, 0}, GreenStripe);
    face({x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, {x0, y0, z0}, {0, 0, -1}, YellowStripe);
    face({x0, y1, z1}, {x1, y1, z1}, {x1, y0, z1}, {x0, y0, z1}, {0, 0, 1}, YellowStripe);
    face({x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}, {0, 1, 0}, YellowStripe);
    face({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, {0, -1, 0}, YellowStripe);
    // On the left, a small blue wall drawn before the larger yellow one behind it.
    wall(scene, 250, -290, -210, 10, 70, 0, BlueStripe);
    wall(scene, 350, -360, -160, -30, 110, 0, YellowStripe);
    // On the right, the same wall twice at the same depth: red first, then green.
    wall(scene, 300, 170, 330, 0, 80, 0, RedStripe);
    wall(scene, 300, 170, 330, 0, 80, 0, GreenStripe);
    writeScene(dir, scene);
    writeFile(textureFile(dir, orsk::WallTexture), stripesTga());
    writeFile(textureFile(dir, orsk::LightmapTexture), solidTga24(8, 8, 255, 255, 255));
    start();

    const P boxCentre{x1, 40, 0}, blueCentre{250, 40, -250}, yellowBeside{350, 40, -185}, pairCentre{300, 40, 250};
    Image img = viewer.waitForImage([&](const Image& i) { return shows(i, boxCentre, Green); });
    EXPECT_TRUE(shows(img, boxCentre, Green)) << "the box's near face is culled, its far face shows: "
                                              << seen(img, boxCentre);
    EXPECT_TRUE(shows(img, blueCentre, Blue)) << "the nearer wall hides the one drawn after it: "
                                              << seen(img, blueCentre);
    EXPECT_TRUE(shows(img, yellowBeside, Yellow)) << "the wall behind shows beside it: " << seen(img, yellowBeside);
    EXPECT_TRUE(shows(img, pairCentre, Green)) << "of two at equal depth the later wins: " << seen(img, pairCentre);
    if (HasFailure()) img.savePpm(dir + "/startup.ppm");
    endWithEscape();
}

TEST_F(Wiring, WallFillsBaseSlotZeroGroundSlotOneAndRoofSlotTwo) {
    std::vector<FixtureVertex> scene;
    for (int32_t slot : {0, 1, 2}) wall(scene, 300, -300 + 210.0f * slot, -120 + 210.0f * slot, -20, 100, slot);
    writeScene(dir, scene);
    writeFile(textureFile(dir, orsk::WallTexture), solidTga24(8, 8, 255, 0, 0));
    writeFile(textureFile(dir, orsk::GroundTexture), solidTga24(8, 8, 0, 255, 0));
    writeFile(textureFile(dir, orsk::RoofTexture), solidTga24(8, 8, 0, 0, 255));
    writeFile(textureFile(dir, orsk::LightmapTexture), solidTga24(8, 8, 255, 255, 255));
    start();

    const P slot0{300, 40, -210}, slot1{300, 40, 0}, slot2{300, 40, 210};
    Image img = viewer.waitForImage([&](const Image& i) { return shows(i, slot0, Red); });
    EXPECT_TRUE(shows(img, slot0, Red)) << "slot 0: " << seen(img, slot0);
    EXPECT_TRUE(shows(img, slot1, Green)) << "slot 1: " << seen(img, slot1);
    EXPECT_TRUE(shows(img, slot2, Blue)) << "slot 2: " << seen(img, slot2);
    endWithEscape();
}

TEST_F(Wiring, WithLightingCheckedTheFrameRateIsNoLongerPlainWhite) {
    start();  // no scene: the clear colour and the text
    // Pixels of the text in the lower right corner: white ones, and all that are not the clear colour.
    auto count = [](const Image& i, bool whiteOnly) {
        int n = 0;
        for (int y = OverlayTop; y < i.height; ++y)
            for (int x = OverlayLeft; x < i.width; ++x)
                n += whiteOnly ? near(i.at(x, y), White) : !near(i.at(x, y), ClearColour, 3);
        return n;
    };
    Image plain = viewer.waitForImage([&](const Image& i) { return count(i, true) >= 20; });
    ASSERT_GE(count(plain, true), 20) << "no white text to begin with";

    ASSERT_TRUE(viewer.chooseFromMenu(PickLighting));
    Image lit = viewer.waitForImage([&](const Image& i) { return count(i, true) == 0 && count(i, false) >= 20; });
    EXPECT_EQ(count(lit, true), 0) << "lit, the text takes the ambient light, not its own white";
    EXPECT_GE(count(lit, false), 20) << "and is still drawn";
    endWithEscape();
}

namespace {

// The glyphs of the frame-rate text, as runs of columns holding white pixels, left to right.
struct Glyph {
    int left, right, top, bottom;
};

std::vector<Glyph> overlayGlyphs(const Image& img) {
    std::vector<Glyph> glyphs;
    for (int x = OverlayLeft; x < img.width; ++x) {
        int top = -1, bottom = -1;
        for (int y = OverlayTop; y < img.height; ++y)
            if (near(img.at(x, y), White)) {
                if (top < 0) top = y;
                bottom = y;
            }
        if (top < 0) continue;
        if (!glyphs.empty() && glyphs.back().right == x - 1) {
            Glyph& g = glyphs.back();
            g.right = x;
            g.top = std::min(g.top, top);
            g.bottom = std::max(g.bottom, bottom);
        } else {
            glyphs.push_back({x, x, top, bottom});
        }
    }
    return glyphs;
}

// Whether the decimal separator's glyph goes below the baseline the digits sit on: a comma, not a
// full stop. The separator is the one short glyph on the baseline; the text's right end may be
// cut off by the window's edge, so nothing is read from where the text ends.
std::optional<bool> separatorIsComma(const Image& img) {
    auto glyphs = overlayGlyphs(img);
    int baseline = -1, most = 0;
    for (const Glyph& g : glyphs) {
        auto n = std::count_if(glyphs.begin(), glyphs.end(), [&](const Glyph& other) { return other.bottom == g.bottom; });
        if (n > most) {
            baseline = g.bottom;
            most = static_cast<int>(n);
        }
    }
    if (most < 3) return std::nullopt;  // "s" and at least two digits sit on it
    std::optional<bool> comma;
    for (const Glyph& g : glyphs) {
        bool shortOnTheBaseline = g.top >= baseline - 1 && g.bottom - g.top <= 3 && g.right - g.left <= 2;
        if (!shortOnTheBaseline) continue;
        if (comma) return std::nullopt;  // two of them: not the text we look for
        comma = g.bottom > baseline;
    }
    return comma;
}

// A locale of glibc's with a decimal comma, compiled into `directory` for LOCPATH.
bool makeCommaLocale(const std::string& directory, const std::string& name) {
    std::string command = "localedef -i de_DE -f UTF-8 '" + directory + "/" + name + "' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return status == 0 && fs::exists(fs::path(directory) / name);
}

}  // namespace

TEST_F(Wiring, TheFrameRateTakesTheDecimalSeparatorOfTheUsersLocale) {
    const std::string locales = dir + "/locales", commaLocale = "de_DE.UTF-8";
    fs::create_directories(locales);
    ASSERT_TRUE(makeCommaLocale(locales, commaLocale)) << "localedef could not make " << commaLocale;
    struct Case {
        std::string locale;
        bool comma;
    };
    for (const Case& c : {Case{"C", false}, Case{commaLocale, true}}) {
        SCOPED_TRACE(c.locale);
        ViewerProcess run(dir);
        ASSERT_TRUE(run.start({"LOCPATH=" + locales, "LC_ALL=" + c.locale}));
        ASSERT_TRUE(run.waitForWindow()) << run.stderrText();
        Image img = run.waitForImage([](const Image& i) { return separatorIsComma(i).has_value(); });
        auto comma = separatorIsComma(img);
        ASSERT_TRUE(comma.has_value()) << "the frame-rate text was not found";
        EXPECT_EQ(*comma, c.comma);
        if (HasFailure()) img.savePpm(dir + "/overlay-" + c.locale + ".ppm");
        run.focus();
        run.holdKey("Escape");
        EXPECT_EQ(run.waitForExit(3000), 0);
    }
}
