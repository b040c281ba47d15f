// Window events: the key table, the viewport on resize and the two menu switches.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app/events.h"
#include "app/frmMain.h"
#include "gl_window.h"
#include "platform/FakeToolkit.h"

using namespace orsk;

TEST(KeyTable, DownHoldsUntilUpAndIgnoresCodesOutsideTheTable) {
    AppState s;
    keyDown(s.keys, VK_UP);
    // Repeated presses store 1 again rather than counting up, so a single release is enough to
    // clear the key.
    keyDown(s.keys, VK_UP);  // auto-repeat presses
    EXPECT_EQ(s.keys[VK_UP], 1);
    keyUp(s.keys, VK_UP);
    EXPECT_EQ(s.keys[VK_UP], 0);

    AppState before = s;
    for (int code : {-1, 256, 100000}) {
        keyDown(s.keys, code);
        keyUp(s.keys, code);
    }
    EXPECT_EQ(s.keys, before.keys);
}

TEST(KeyTable, LosingTheFocusReleasesEveryKey) {
    FakeToolkit tk;
    FrmMain form(tk);
    form.keyDown(VK_UP);
    form.keyDown('A');
    // No keyUp is sent for either key: losing the focus has to clear them by itself, because their
    // releases may go to another window.
    form.focusLost();
    for (int v : form.state.keys) EXPECT_EQ(v, 0);
}

namespace {

// Reads x, y, width and height back from GL. This needs a current context, so the tests call
// glWindow() first.
std::array<GLint, 4> viewport() {
    std::array<GLint, 4> v{};
    glGetIntegerv(GL_VIEWPORT, v.data());
    return v;
}

}  // namespace

TEST(ApplyViewport, SetsAspectViewportAndPerspective) {
    glWindow();
    FakeToolkit tk;
    AppState s;
    struct Case {
        double w, h;
        std::array<GLint, 4> viewport;
    };
    // Sizes round to the nearest integer with ties to even.
    for (Case c : {Case{800, 600, {0, 0, 800, 600}}, Case{800.5, 600.5, {0, 0, 800, 600}},
                   Case{801.5, 599.5, {0, 0, 802, 600}}}) {
        tk.width = c.w;
        tk.height = c.h;
        applyViewport(s.aspect, tk);
        // The aspect comes from the unrounded sizes: 800.5 / 600.5 is about 1.3331, while the
        // rounded 800 / 600 would give 1.3333.
        EXPECT_DOUBLE_EQ(s.aspect, c.w / c.h);
        EXPECT_EQ(viewport(), c.viewport);
    }
    // Model-view must be the current mode again afterwards, or later transforms would be
    // multiplied into the projection.
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    GLdouble p[16];
    glGetDoublev(GL_PROJECTION_MATRIX, p);
    // Element 5 of a perspective matrix is the cotangent of half the vertical angle, 1 / tan(30
    // degrees) or about 1.732. Element 0 is that divided by the aspect, here 801.5 / 599.5 from
    // the last case.
    EXPECT_NEAR(p[5], 1 / std::tan(std::numbers::pi / 6), 1e-6);  // 60 degrees of vertical field
    EXPECT_NEAR(p[0], p[5] / s.aspect, 1e-6);
}

TEST(ApplyViewport, MinimisedOrZeroHeightLeavesEverythingAsItWas) {
    glWindow();
    FakeToolkit tk;
    AppState s;
    tk.width = 800;
    tk.height = 600;
    applyViewport(s.aspect, tk);

    tk.minimised = true;
    // 100 x 50 would give an aspect of 2, so a resize that was not ignored would show in both
    // checks.
    tk.width = 100;
    tk.height = 50;
    applyViewport(s.aspect, tk);
    EXPECT_DOUBLE_EQ(s.aspect, 800.0 / 600.0);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 800, 600}));

    tk.minimised = false;
    // The window is no longer minimised, so only the zero height, which cannot serve as a divisor,
    // holds the update back.
    tk.height = 0;
    applyViewport(s.aspect, tk);
    EXPECT_DOUBLE_EQ(s.aspect, 800.0 / 600.0);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 800, 600}));
}

TEST(ContextMenu, OnlyTheRightButtonOpensItAtThePointer) {
    FakeToolkit tk;
    for (int button : {1, 4}) mouseUp(tk, button, 10, 20);
    EXPECT_TRUE(tk.calls.empty());
    mouseUp(tk, 2, 10, 20);
    EXPECT_EQ(tk.calls, std::vector<std::string>{"popupMenu 10,20"});
}

TEST(ContextMenu, EachItemFlipsItsMarkAndItsSwitchAndTwoClicksRestoreThem) {
    glWindow();
    FakeToolkit tk;
    auto polygonModes = [] {
        GLint m[2];
        // GL returns two modes, front faces then back faces, and a click has to change both.
        glGetIntegerv(GL_POLYGON_MODE, m);
        return std::pair{m[0], m[1]};
    };
    ASSERT_FALSE(glIsEnabled(GL_LIGHTING));

    mnuLightingClick(tk);
    EXPECT_TRUE(tk.checks[MenuItem::Lighting]);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(tk.checks[MenuItem::Wireframe]);
    mnuLightingClick(tk);
    EXPECT_FALSE(tk.checks[MenuItem::Lighting]);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));

    mnuWireframeClick(tk);
    EXPECT_TRUE(tk.checks[MenuItem::Wireframe]);
    EXPECT_EQ(polygonModes(), (std::pair<GLint, GLint>{GL_LINE, GL_LINE}));
    mnuWireframeClick(tk);
    EXPECT_FALSE(tk.checks[MenuItem::Wireframe]);
    EXPECT_EQ(polygonModes(), (std::pair<GLint, GLint>{GL_FILL, GL_FILL}));
}

TEST(ContextMenu, AChoiceInTheMenuReachesItsHandler) {
    glWindow();
    FakeToolkit tk;
    FrmMain form(tk);
    tk.setEventHandler(&form);
    // Plays the user's choice while the menu is open. The event goes to the registered handler, so
    // the form must be set as handler before the button is released.
    tk.onPopup = [](WindowEvents& e) { e.menuClick(MenuItem::Wireframe); };
    form.mouseUp(2, 5, 5);
    EXPECT_TRUE(tk.checks[MenuItem::Wireframe]);
    EXPECT_FALSE(tk.checks[MenuItem::Lighting]);
}
