// Window-event handlers.
#include "app/events.h"

#include "core/numeric.h"
#include "render/gl_state.h"

namespace orsk {

void keyDown(KeyTable& keys, int code) {
    // The table has 256 entries, so a code such as -1 or 300 is dropped here instead of writing
    // outside it.
    if (code >= 0 && code < KeyCodes) keys[code] = 1;
}

void keyUp(KeyTable& keys, int code) {
    if (code >= 0 && code < KeyCodes) keys[code] = 0;
}

void clearKeys(KeyTable& keys) { keys.fill(0); }

void applyViewport(double& aspect, WindowApi& window) {
    if (window.isMinimised()) return;
    double width = window.clientWidth();
    double height = window.clientHeight();
    if (height == 0) return;  // the aspect ratio is undefined; keep the last one
    // drawFrame reads this value again on each frame, so it must outlast the resize; the opening
    // 312 by 213 client area gives about 1.465.
    aspect = width / height;
    setViewport(roundToInt32(width), roundToInt32(height));
    applyProjection(aspect);
}

void mouseUp(WindowApi& window, int button, int x, int y) {
    if (button == 2) window.popupMenu(x, y);
}

void mnuLightingClick(WindowApi& window) {
    // The menu's check mark is the only state read here: its inverse goes to both the menu and GL,
    // which keeps the two in step.
    const bool on = !window.isChecked(MenuItem::Lighting);
    window.setChecked(MenuItem::Lighting, on);
    setLighting(on);
}

void mnuWireframeClick(WindowApi& window) {
    const bool on = !window.isChecked(MenuItem::Wireframe);
    window.setChecked(MenuItem::Wireframe, on);
    setWireframe(on);
}

}  // namespace orsk
