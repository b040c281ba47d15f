// The main window: its record, its load and unload handlers, its window-event handlers and the
// frame loop.
#pragma once

#include "core/AppState.h"
#include "platform/Toolkit.h"

namespace orsk {

inline constexpr const char* WindowCaption = "Orsk Ejemplo 4 (MultiPass)";
// The client area the window opens with, in pixels.
inline constexpr int InitialClientWidth = 312;
inline constexpr int InitialClientHeight = 213;

class FrmMain final : public WindowEvents {
public:
    explicit FrmMain(Toolkit& toolkit) : toolkit(toolkit) {}

    AppState state;
    Toolkit& toolkit;

    void keyDown(int code) override;
    void keyUp(int code) override;
    void resize() override;
    void mouseUp(int button, int x, int y) override;
    void menuClick(MenuItem item) override;
    void focusLost() override;
    void unload() override;
};

// Creates the window and delivers its load event; ends the process, never returns.
void runViewer(Toolkit& toolkit);

// The load handler: start-up, the frame loop and shut-down. Returns only when the window was
// already unloaded.
void frmMainLoad(FrmMain& form);

// The unload handler: the frame loop stops after the event pump.
void frmMainUnload(FrmMain& form);

PixelFormatRequest viewerPixelFormatRequest();

// Pixel format and context, made current, then the font library; false when no context could be
// made.
bool createRenderContext(AppState& state, Toolkit& toolkit);

// One frame after the event pump: timer, camera, view, scene, overlay, swap.
void drawFrame(FrmMain& form);

// One turn of the frame loop: the event pump, then a frame, or a wait while the window is hidden.
// WindowGone: the loop must end without touching anything more.
enum class FrameTurn { Drew, Waited, WindowGone };
FrameTurn frameLoopTurn(FrmMain& form);

// Turns until Escape is down or the window is gone.
void frameLoop(FrmMain& form);

}  // namespace orsk
