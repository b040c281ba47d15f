// Window-event handlers: the key table, the viewport on resize, the context menu.
#pragma once

#include "app/AppState.h"
#include "platform/Toolkit.h"

namespace orsk {

void keyDown(AppState& state, int code);
void keyUp(AppState& state, int code);
void clearKeys(AppState& state);

// Viewport, aspect and a plain perspective for the client area; nothing while minimised or
// while the client area has no height.
void applyViewport(AppState& state, Toolkit& toolkit);

// The right button (2) opens the context menu at (x, y); other buttons do nothing.
void mouseUp(Toolkit& toolkit, int button, int x, int y);

void mnuLightingClick(Toolkit& toolkit);
void mnuWireframeClick(Toolkit& toolkit);

}  // namespace orsk
