// Window-event handlers.
#include "app/events.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include "app/numeric.h"

namespace orsk {

void keyDown(AppState& state, int code) {
    if (code >= 0 && code < KeyCodes) state.keys[code] = 1;
}

void keyUp(AppState& state, int code) {
    if (code >= 0 && code < KeyCodes) state.keys[code] = 0;
}

void clearKeys(AppState& state) { state.keys.fill(0); }

void applyViewport(AppState& state, Toolkit& toolkit) {
    if (toolkit.isMinimised()) return;
    double width = toolkit.clientWidth();
    double height = toolkit.clientHeight();
    if (height == 0) return;  // the aspect ratio is undefined; keep the last one
    state.aspect = width / height;
    glViewport(0, 0, roundToInt32(width), roundToInt32(height));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60, state.aspect, 0.1, 10000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void mouseUp(Toolkit& toolkit, int button, int x, int y) {
    if (button == 2) toolkit.popupMenu(x, y);
}

void mnuLightingClick(Toolkit& toolkit) {
    if (toolkit.isChecked(MenuItem::Lighting)) {
        toolkit.setChecked(MenuItem::Lighting, false);
        glDisable(GL_LIGHTING);
    } else {
        toolkit.setChecked(MenuItem::Lighting, true);
        glEnable(GL_LIGHTING);
    }
}

void mnuWireframeClick(Toolkit& toolkit) {
    if (toolkit.isChecked(MenuItem::Wireframe)) {
        toolkit.setChecked(MenuItem::Wireframe, false);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    } else {
        toolkit.setChecked(MenuItem::Wireframe, true);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    }
}

}  // namespace orsk
