// The frame-rate overlay: its text in any locale, and the pixels and GL state it leaves.
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "gl_window.h"
#include "render/overlay.h"

using namespace orsk;

namespace {

// The pixel bounds in the drawing test derive from these, so a change of size moves them too: the
// text is expected to start at x = 312 - 50 = 262.
constexpr int W = 312, H = 213;
// The 8-bit form of the clear colour 0.1, 0.2, 0.5 set in the drawing test; 0.1 and 0.5 fall
// between two byte values, which the tolerance used in comparisons absorbs.
const Rgb Clear{26, 51, 128};
const Rgb White{255, 255, 255};

// A locale whose decimal separator is a comma: an installed one, or one compiled for this test
// from the system's locale sources into a private directory. Empty if neither is possible.
std::filesystem::path privateLocales() {
    // The process id keeps parallel runs out of each other's directory, and every call within one
    // run yields the same path, so the test can delete it without being told where it is.
    return std::filesystem::temp_directory_path() / ("orsk-locale-" + std::to_string(getpid()));
}

std::string commaLocale() {
    // A successful call also leaves that locale active, which the caller relies on; the spellings
    // differ because systems name the same locale differently.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"})
        if (std::setlocale(LC_NUMERIC, name) != nullptr) return name;
    auto dir = privateLocales();
    std::filesystem::create_directories(dir);
    std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return "";
    // Has to precede the next setlocale, which finds the freshly compiled locale only through this
    // variable.
    setenv("LOCPATH", dir.c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) return "";
    return "de_DE.UTF-8";
}

struct Extent {
    // The bounds start inverted, so the first white pixel replaces all four; with no white pixel
    // left stays greater than right.
    int left = W, right = -1, bottom = H, top = -1, white = 0, other = 0;
};

// Where the white pixels of the back buffer are (GL coordinates), and how many are neither
// white nor the clear colour.
Extent whiteExtent() {
    std::vector<uint8_t> px = readBackBuffer(W, H);
    Extent e;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Rows are packed at three bytes a pixel, bottom row first: pixel (262, 10) begins at
            // byte (10 * 312 + 262) * 3 = 10146.
            const uint8_t* p = &px[(static_cast<size_t>(y) * W + x) * 3];
            Rgb c{p[0], p[1], p[2]};
            if (near(c, White, 2)) {
                ++e.white;
                e.left = std::min(e.left, x);
                e.right = std::max(e.right, x);
                e.bottom = std::min(e.bottom, y);
                e.top = std::max(e.top, y);
            } else if (!near(c, Clear, 2)) {
                ++e.other;
            }
        }
    return e;
}

std::array<GLdouble, 16> matrix(GLenum which) {
    std::array<GLdouble, 16> m{};
    glGetDoublev(which, m.data());
    return m;
}

GLint integer(GLenum which) {
    GLint v = 0;
    glGetIntegerv(which, &v);
    return v;
}

}  // namespace

TEST(FpsText, FormatsTheRateWithOneDecimalAndTheGivenSeparator) {
    struct Case {
        double rate;
        const char* separator;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The rows cover rounding that carries into a new digit (9.96 to 10.0) and negative values
    // that round to zero, which must lose their sign.
    for (Case c : std::vector<Case>{
             {0, ".", "fps 0.0"},
             {59.96, ".", "fps 60.0"},
             {123.44, ".", "fps 123.4"},
             {1234.56, ".", "fps 1234.6"},  // no thousands separator
             {9.96, ".", "fps 10.0"},
             {0.04, ".", "fps 0.0"},
             {2500000.0, ".", "fps 2500000.0"},
             {59.8, ",", "fps 59,8"},
             {1234.56, ",", "fps 1234,6"},
             {-0.0, ".", "fps 0.0"},
             {-0.04, ",", "fps 0,0"},
             {inf, ".", "fps inf"},
             {std::nan(""), ".", "fps nan"},
         })
        EXPECT_EQ(fpsText(c.rate, c.separator), c.text) << c.rate;
}

TEST(FpsText, TakesTheSeparatorFromTheUserLocale) {
    // Copied into a string because a later setlocale may overwrite the storage the returned
    // pointer refers to.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    EXPECT_EQ(decimalSeparator(), ".");
    EXPECT_EQ(fpsText(59.8), "fps 59.8");

    std::string comma = commaLocale();
    if (comma.empty()) {
        // GTEST_SKIP returns from the test, so this branch needs its own copy of the cleanup at
        // the end.
        std::setlocale(LC_NUMERIC, saved.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(privateLocales(), ignored);
        GTEST_SKIP() << "no locale with a decimal comma is installed and localedef could not make one";
    }
    EXPECT_EQ(decimalSeparator(), ",") << comma;
    EXPECT_EQ(fpsText(59.8), "fps 59,8") << comma;
    EXPECT_EQ(fpsText(1234.56), "fps 1234,6") << comma << ": no thousands separator";
    std::setlocale(LC_NUMERIC, saved.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(privateLocales(), ignored);
}

TEST(DrawFps, PrintsWhiteTextAtTheLowerRightOverAnyDepthAndRestoresTheState) {
    glWindow(W, H);
    std::setlocale(LC_NUMERIC, "C");
    // A scene's state: a view in the projection, something in the modelview, a depth buffer
    // nearer than anything (the text must not be depth tested), a colour that is not white.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A projection other than identity shows up in the comparison below if it is not put back.
    glFrustum(-1, 1, -1, 1, 1, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(3, -2, -7);
    glRotated(30, 0, 1, 0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glClearColor(0.1f, 0.2f, 0.5f, 0);
    // Depths lie in 0 to 1 and none is less than 0, so under GL_LESS any depth-tested text would
    // vanish.
    glClearDepth(0);
    // Text drawn in the caller's colour would come out red and be counted in other.
    glColor3f(1, 0, 0);
    const auto projection = matrix(GL_PROJECTION_MATRIX), modelview = matrix(GL_MODELVIEW_MATRIX);
    // Matching matrices alone would miss a push without its pop; the stack depths reveal it.
    const GLint projectionDepth = integer(GL_PROJECTION_STACK_DEPTH), modelviewDepth = integer(GL_MODELVIEW_STACK_DEPTH);

    struct Case {
        double rate;
    };
    int previousRight = -1;
    // The texts grow from 7 to 8 to 10 characters, which the previousRight check depends on.
    for (Case c : std::vector<Case>{{0}, {59.8}, {1234.56}}) {
        SCOPED_TRACE(fpsText(c.rate));
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawFps(c.rate);
        Extent e = whiteExtent();
        // Stops here when nothing was drawn, as the extents would then hold only their starting
        // values.
        ASSERT_GT(e.white, 20) << "no text";
        EXPECT_EQ(e.other, 0) << "only white text on the cleared background";
        // The pen starts 50 pixels left of the right edge and 10 up; "p" reaches below that line.
        EXPECT_GE(e.left, W - 50);
        EXPECT_LE(e.left, W - 48);
        EXPECT_GE(e.bottom, 6);
        EXPECT_LT(e.bottom, 10);
        EXPECT_GT(e.top, 14);
        EXPECT_LT(e.top, 22);
        std::string text = fpsText(c.rate);
        // The summed advance widths include blank space after the last glyph, hence the small
        // slack: a length of 40 allows a right edge from 298 to 301.
        int length = glutBitmapLength(GLUT_BITMAP_HELVETICA_10, reinterpret_cast<const unsigned char*>(text.c_str()));
        EXPECT_LT(e.right, W - 50 + length);
        EXPECT_GT(e.right, W - 50 + length - 5);
        EXPECT_GT(e.right, previousRight) << "a longer number runs further right";
        previousRight = e.right;

        EXPECT_EQ(matrix(GL_PROJECTION_MATRIX), projection);
        EXPECT_EQ(matrix(GL_MODELVIEW_MATRIX), modelview);
        EXPECT_EQ(integer(GL_PROJECTION_STACK_DEPTH), projectionDepth);
        EXPECT_EQ(integer(GL_MODELVIEW_STACK_DEPTH), modelviewDepth);
        EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        GLfloat colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);
        // The current colour is the exception to the restored state: it stays white, so later
        // rounds no longer start from red.
        EXPECT_EQ((std::array<GLfloat, 3>{colour[0], colour[1], colour[2]}), (std::array<GLfloat, 3>{1, 1, 1}));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // With depth still cleared to 0, later depth-tested drawing in this context would be rejected.
    glClearDepth(1);
    glDepthFunc(GL_LEQUAL);
}
