// The Qt adapter: the context format it asks for and gets, and the tick it gives.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QSurfaceFormat>
#include <QWindow>
#include <chrono>
#include <string>
#include <vector>

#include "app/frmMain.h"
#include "gl_window.h"

using namespace orsk;

TEST(QtToolkit, MapsTheRequestOntoAnOpaqueDoubleBufferedCompatibilityFormat) {
    QSurfaceFormat f = surfaceFormatFor(viewerPixelFormatRequest());
    EXPECT_EQ(f.redBufferSize(), 8);
    EXPECT_EQ(f.greenBufferSize(), 8);
    EXPECT_EQ(f.blueBufferSize(), 8);
    EXPECT_EQ(f.alphaBufferSize(), 0);  // an alpha buffer makes the window see-through when composited
    EXPECT_EQ(f.depthBufferSize(), 24);
    EXPECT_EQ(f.stencilBufferSize(), 8);
    EXPECT_EQ(f.swapBehavior(), QSurfaceFormat::DoubleBuffer);
    EXPECT_EQ(f.profile(), QSurfaceFormat::CompatibilityProfile);
}

TEST(QtToolkit, TheContextGrantedHasThoseBuffers) {
    glWindow();
    GLint bits[4] = {};
    glGetIntegerv(GL_ALPHA_BITS, &bits[0]);
    glGetIntegerv(GL_DEPTH_BITS, &bits[1]);
    glGetIntegerv(GL_STENCIL_BITS, &bits[2]);
    GLboolean doubleBuffer = GL_FALSE;
    glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffer);
    EXPECT_EQ(bits[0], 0);
    EXPECT_EQ(bits[1], 24);
    EXPECT_EQ(bits[2], 8);
    EXPECT_TRUE(doubleBuffer);
    // Fixed-function entry points need a compatibility context.
    glMatrixMode(GL_PROJECTION);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(QtToolkit, TickStepsBy15Or16MillisecondsAndTheCounterIsFine) {
    QtToolkit& tk = glWindow();
    std::vector<uint32_t> steps;
    uint32_t last = tk.tickCount();
    int64_t firstCounter = tk.performanceCounter();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
        uint32_t t = tk.tickCount();
        if (t != last) steps.push_back(t - last);
        last = t;
    }
    // A busy machine may preempt this loop past a step, but a tick never moves by less than 15.
    ASSERT_GE(steps.size(), 10u);
    size_t regular = 0;
    for (uint32_t s : steps) {
        EXPECT_GE(s, 15u);
        regular += s == 15 || s == 16;
    }
    EXPECT_GE(regular * 10, steps.size() * 8);
    double seconds = double(tk.performanceCounter() - firstCounter) / double(tk.performanceFrequency());
    EXPECT_GE(seconds, 0.3);
    EXPECT_EQ(tk.performanceFrequency(), 1'000'000'000);
}

TEST(QtToolkit, ExecutableDirectoryIsTheTestBinarysOwn) {
    QtToolkit& tk = glWindow();
    std::string dir = tk.executableDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), '/');
}

namespace {

// The key events that reach the viewer, as "d87" for a key down and "u87" for a key up.
struct KeyRecorder final : WindowEvents {
    std::vector<std::string> seen;
    void keyDown(int code) override { seen.push_back(std::string(1, 'd').append(std::to_string(code))); }
    void keyUp(int code) override { seen.push_back(std::string(1, 'u').append(std::to_string(code))); }
    void resize() override {}
    void mouseUp(int, int, int) override {}
    void menuClick(MenuItem) override {}
    void focusLost() override {}
    void unload() override {}
};

}  // namespace

// X sends a release before each auto-repeated press of a held key; the key must stay down through
// them, and only the real release lifts it.
TEST(QtToolkit, AnAutoRepeatedReleaseReachesNoKeyUpButTheRealReleaseDoes) {
    QtToolkit& tk = glWindow();
    KeyRecorder recorder;
    tk.setEventHandler(&recorder);
    QWindow* window = nullptr;
    for (QWindow* candidate : QGuiApplication::topLevelWindows())
        if (candidate->title() == QStringLiteral("orsk gl test")) window = candidate;
    ASSERT_NE(window, nullptr);
    const quint32 scanW = 25;  // the X key code of the W key on a PC keyboard
    auto send = [&](QEvent::Type type, bool autoRepeat) {
        QKeyEvent event(type, Qt::Key_W, Qt::NoModifier, scanW, 'w', 0, QStringLiteral("w"), autoRepeat);
        QCoreApplication::sendEvent(window, &event);
    };
    send(QEvent::KeyPress, false);
    send(QEvent::KeyRelease, true);
    send(QEvent::KeyPress, true);
    send(QEvent::KeyRelease, true);
    send(QEvent::KeyPress, true);
    send(QEvent::KeyRelease, false);
    tk.setEventHandler(nullptr);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"d87", "d87", "d87", "u87"}));
}
