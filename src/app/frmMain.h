// The main window: its record, its load and unload handlers and its window-event handlers.
#pragma once

#include "app/AppState.h"
#include "platform/Toolkit.h"

namespace orsk {

inline constexpr const char* WindowCaption = "Orsk Ejemplo 4 (MultiPass)";
inline constexpr int InitialClientWidth = 312;   // 4680 x 3195 twips at 15 twips a pixel
inline constexpr int InitialClientHeight = 213;

class FrmMain final : public WindowEvents {
public:
    explicit FrmMain(Toolkit& toolkit) : toolkit(toolkit) {}

    AppState state;
    TimerState timer{};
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

// The steps of start-up and of a frame, by name (benchmarks time them one by one).
// Pixel format and context, made current; false when no context could be made.
bool createRenderContext(AppState& state, Toolkit& toolkit);
void setFixedGlState();
void loadTextures(AppState& state, Toolkit& toolkit);
// One frame after the event pump: timer, camera, scene, overlay, swap.
void drawFrame(FrmMain& form);
void frameLoop(FrmMain& form);

}  // namespace orsk
