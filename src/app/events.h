// Window-event handlers: the key table, the viewport on resize, the context menu.
#pragma once

#include "core/AppState.h"
#include "platform/Toolkit.h"

namespace orsk {

void keyDown(KeyTable& keys, int code);
void keyUp(KeyTable& keys, int code);
void clearKeys(KeyTable& keys);

// Viewport, aspect and a plain perspective for the client area; nothing while minimised or
// while the client area has no height.
void applyViewport(double& aspect, WindowApi& window);

// The right button (2) opens the context menu at (x, y); other buttons do nothing.
void mouseUp(WindowApi& window, int button, int x, int y);

// Each flips its menu item's check mark and the GL switch with it.
void mnuLightingClick(WindowApi& window);
void mnuWireframeClick(WindowApi& window);

}  // namespace orsk
