// The main window's life: start-up, the frame loop, shut-down, and its event handlers.
#include "app/frmMain.h"

#include "app/events.h"
#include "app/startup.h"
#include "camera/camera.h"
#include "camera/timer.h"
#include "render/gl_state.h"
#include "render/overlay.h"
#include "render/scene.h"

namespace orsk {

void FrmMain::keyDown(int code) { orsk::keyDown(state.keys, code); }
void FrmMain::keyUp(int code) { orsk::keyUp(state.keys, code); }
void FrmMain::resize() { applyViewport(state.aspect, toolkit); }
void FrmMain::mouseUp(int button, int x, int y) { orsk::mouseUp(toolkit, button, x, y); }
void FrmMain::menuClick(MenuItem item) {
    if (item == MenuItem::Lighting)
        mnuLightingClick(toolkit);
    else
        mnuWireframeClick(toolkit);
}
// A key released in another window would otherwise stay held and fly the camera on by itself.
void FrmMain::focusLost() { clearKeys(state.keys); }
void FrmMain::unload() { frmMainUnload(*this); }

PixelFormatRequest viewerPixelFormatRequest() {
    PixelFormatRequest request{};
    request.nSize = 40;
    request.nVersion = 1;
    request.dwFlags = PFD_DOUBLEBUFFER | PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;  // 37
    request.iPixelType = PFD_TYPE_RGBA;
    request.cColorBits = 32;
    request.cDepthBits = 24;
    request.cStencilBits = 8;
    request.cAccumBits = 0;
    request.iLayerType = PFD_MAIN_PLANE;
    return request;
}

bool createRenderContext(AppState& state, Toolkit& toolkit) {
    state.pixelFormatRequest = viewerPixelFormatRequest();
    state.pixelFormatIndex = toolkit.choosePixelFormat(state.pixelFormatRequest);
    toolkit.setPixelFormat(state.pixelFormatIndex, state.pixelFormatRequest);
    state.renderContext = toolkit.createContext();
    if (state.renderContext == 0 || !toolkit.makeCurrent(state.renderContext)) return false;
    // The font's library wants a current context; started any earlier it may end the process in
    // its own words before ours are printed.
    toolkit.initBitmapFont();
    return true;
}

void drawFrame(FrmMain& form) {
    AppState& state = form.state;
    // Time since the last frame, and the rate every 60 frames.
    updateTimer(state, form.toolkit);
    // Held keys move the camera by this frame's share of time.
    updateCamera(state.camera, state.keys, frameFactor(state));
    // Perspective times the camera's look-at.
    applyProjection(state.aspect, &state.camera);
    // Every batch twice: base texture, then the lightmap multiplied over it.
    renderScene(state);
    // The last measured rate in the lower right corner.
    drawFps(state.fps);
    form.toolkit.swapBuffers();
}

FrameTurn frameLoopTurn(FrmMain& form) {
    AppState& state = form.state;
    Toolkit& toolkit = form.toolkit;
    toolkit.processEvents();
    if (state.quitting != 0) return FrameTurn::WindowGone;  // touch nothing
    if (!toolkit.isExposed()) {
        // Minimised: drawing is pointless and a swap may block, so sleep until the window speaks.
        toolkit.waitEvents();
        // Minutes may have passed: they must not reach the camera as one frame's time.
        resumeTimer(state, toolkit);
        return FrameTurn::Waited;
    }
    drawFrame(form);
    return FrameTurn::Drew;
}

void frameLoop(FrmMain& form) {
    while (form.state.keys[VK_ESCAPE] == 0 && form.state.quitting == 0)
        if (frameLoopTurn(form) == FrameTurn::WindowGone) break;
}

void frmMainLoad(FrmMain& form) {
    // A load after the window was unloaded does nothing.
    if (form.state.quitting != 0) return;

    runStartup(form);

    // Until Escape or the window is closed.
    frameLoop(form);

    // Shut-down: release the context and end at once.
    form.toolkit.makeCurrent(0);
    form.toolkit.deleteContext(form.state.renderContext);
    form.toolkit.endProcess(0);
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
