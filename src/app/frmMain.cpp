// The main window's life: start-up, the frame loop, shut-down, and its event handlers.
#include "app/frmMain.h"

#include <GL/gl.h>

#include <cstdio>

#include "app/events.h"
#include "camera/camera.h"
#include "camera/timer.h"
#include "render/overlay.h"
#include "render/scene.h"
#include "scene/geometry.h"
#include "scene/tga.h"

namespace orsk {

void FrmMain::keyDown(int code) { orsk::keyDown(state, code); }
void FrmMain::keyUp(int code) { orsk::keyUp(state, code); }
void FrmMain::resize() { applyViewport(state, toolkit); }
void FrmMain::mouseUp(int button, int x, int y) { orsk::mouseUp(toolkit, button, x, y); }
void FrmMain::menuClick(MenuItem item) {
    if (item == MenuItem::Lighting)
        mnuLightingClick(toolkit);
    else
        mnuWireframeClick(toolkit);
}
// A key released in another window would otherwise stay held and fly the camera on by itself.
void FrmMain::focusLost() { clearKeys(state); }
void FrmMain::unload() { frmMainUnload(*this); }

PixelFormatRequest viewerPixelFormatRequest() {
    PixelFormatRequest r{};
    r.nSize = 40;
    r.nVersion = 1;
    r.dwFlags = PFD_DOUBLEBUFFER | PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;  // 37
    r.iPixelType = PFD_TYPE_RGBA;
    r.cColorBits = 32;
    r.cDepthBits = 24;
    r.cStencilBits = 8;
    r.cAccumBits = 0;
    r.iLayerType = PFD_MAIN_PLANE;
    return r;
}

bool createRenderContext(AppState& s, Toolkit& tk) {
    s.pixelFormatRequest = viewerPixelFormatRequest();
    s.pixelFormatIndex = tk.choosePixelFormat(s.pixelFormatRequest);
    tk.setPixelFormat(s.pixelFormatIndex, s.pixelFormatRequest);
    s.renderContext = tk.createContext();
    if (s.renderContext == 0 || !tk.makeCurrent(s.renderContext)) return false;
    // The font's library wants a current context; started any earlier it may end the process in
    // its own words before ours are printed.
    tk.initBitmapFont();
    return true;
}

void setFixedGlState() {
    glClearColor(0.1f, 0.2f, 0.5f, 0.0f);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // Front faces are culled: the scene files are wound clockwise as seen.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
}

void loadTextures(AppState& s, Toolkit& tk) {
    const std::string dir = tk.executableDirectory();
    s.baseTextures[0] = loadTextureTGA(tk, dir + "/wall.tga");
    s.baseTextures[1] = loadTextureTGA(tk, dir + "/ground.tga");
    s.baseTextures[2] = loadTextureTGA(tk, dir + "/roof.tga");
    s.lightmapTextures[0] = loadTextureTGA(tk, dir + "/lightmap.tga");
}

void drawFrame(FrmMain& form) {
    AppState& s = form.state;
    updateTimer(s, form.timer, form.toolkit);
    updateCamera(s);
    renderScene(s);
    drawFps(s.fps);
    form.toolkit.swapBuffers();
}

void frameLoop(FrmMain& form) {
    AppState& s = form.state;
    Toolkit& tk = form.toolkit;
    while (s.keys[VK_ESCAPE] == 0 && s.quitting == 0) {
        tk.processEvents();
        if (s.quitting != 0) break;  // the window is gone: touch nothing
        if (!tk.isExposed()) {
            // Minimised: drawing is pointless and a swap may block, so sleep until the window speaks.
            tk.waitEvents();
            // Minutes may have passed: they must not reach the camera as one frame's time.
            resumeTimer(s, form.timer, tk);
            continue;
        }
        drawFrame(form);
    }
}

void frmMainLoad(FrmMain& form) {
    AppState& s = form.state;
    Toolkit& tk = form.toolkit;

    // 1. A load after the window was unloaded does nothing.
    if (s.quitting != 0) return;

    // 2-3. Pixel format and rendering context.
    if (!createRenderContext(s, tk)) {
        std::fprintf(stderr, "orsk-multipass: no OpenGL context could be made on this display\n");
        tk.endProcess(1);
    }

    // 4. Show the window: its first resize sets viewport, aspect and projection.
    tk.show();
    tk.repaint();

    // 5. GL state that never changes.
    setFixedGlState();

    // 6. Textures; a slot whose file fails to load keeps 0.
    loadTextures(s, tk);

    // 7. Geometry and the batch table.
    loadGeometry(s, tk);
    buildBatches(s);

    // 8. Camera at its start.
    placeCamera(s);

    // 9. Frame loop until Escape or the window is closed.
    frameLoop(form);

    // 10. Shut-down: release the context and end at once.
    tk.makeCurrent(0);
    tk.deleteContext(s.renderContext);
    tk.endProcess(0);
}

void frmMainUnload(FrmMain& form) { form.state.quitting = -1; }

void runViewer(Toolkit& toolkit) {
    FrmMain form(toolkit);
    toolkit.createWindow(WindowCaption, InitialClientWidth, InitialClientHeight);
    toolkit.setEventHandler(&form);
    frmMainLoad(form);
    toolkit.endProcess(0);
}

}  // namespace orsk
