// A real window with a current GL context for pixel tests.
#include "gl_window.h"

#include <GL/gl.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/frmMain.h"

using namespace orsk;

namespace {

// Opens one Qt window with a GL context on the first glWindow call, keeps it for the whole
// process, and reads pixels from its back buffer. The readers work on the current context, so
// glWindow has to be called first. They must also run before a buffer swap, which leaves the back
// buffer undefined.
struct Session {
    std::unique_ptr<QtToolkit> toolkit;
};

// Never destroyed: Qt's own statics are gone by the time static destructors would run.
Session& session() {
    static Session* s = new Session;
    return *s;
}

}  // namespace

QtToolkit& glWindow(int width, int height) {
    Session& s = session();
    if (!s.toolkit) {
        s.toolkit = std::make_unique<QtToolkit>("orsk-gl-test");
        s.toolkit->createWindow("orsk gl test", width, height);
        PixelFormatRequest request = viewerPixelFormatRequest();
        s.toolkit->setPixelFormat(s.toolkit->choosePixelFormat(request), request);
        ContextHandle context = s.toolkit->createContext();
        if (context == 0 || !s.toolkit->makeCurrent(context)) std::abort();
        s.toolkit->initBitmapFont();
        s.toolkit->show();
    }
    QtToolkit& tk = *s.toolkit;
    // Pumps events until the window is exposed at the wanted size, then goes on after five seconds
    // regardless. An existing window is not resized here.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((!tk.isExposed() || tk.clientWidth() != width || tk.clientHeight() != height) &&
           std::chrono::steady_clock::now() < deadline) {
        tk.processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    glViewport(0, 0, width, height);
    return tk;
}

std::vector<uint8_t> readBackBuffer(int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    glReadBuffer(GL_BACK);
    // The default alignment of 4 would pad a 5-pixel row from 15 to 16 bytes and write past the
    // vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

Rgb readPixel(int x, int y) {
    uint8_t p[3] = {};
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

// A difference equal to the tolerance still passes.
bool near(const Rgb& a, const Rgb& b, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}
