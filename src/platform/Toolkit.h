// The platform as four small interfaces (window and menu, GL context, clock, process) and the
// toolkit that offers all of them, so that everything above can be driven by a fake in tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/PixelFormat.h"

namespace orsk {

enum class MenuItem { Lighting, Wireframe };

// What the window tells the viewer. The toolkit calls these from inside processEvents()
// (and from inside a popup menu's own loop), never concurrently with a frame.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    virtual void keyDown(int code) = 0;
    virtual void keyUp(int code) = 0;
    virtual void resize() = 0;
    virtual void mouseUp(int button, int x, int y) = 0;
    virtual void menuClick(MenuItem item) = 0;
    virtual void focusLost() = 0;
    virtual void unload() = 0;
};

// The main window, its events and its context menu.
class WindowApi {
public:
    virtual ~WindowApi() = default;
    // Created hidden, with its caption and client size in pixels.
    virtual void createWindow(const std::string& caption, int width, int height) = 0;
    virtual void setEventHandler(WindowEvents* events) = 0;
    // Delivers the first resize before it returns.
    virtual void show() = 0;
    virtual void repaint() = 0;
    virtual void processEvents() = 0;
    // Blocks until at least one window event has been handled.
    virtual void waitEvents() = 0;
    virtual bool isExposed() = 0;
    virtual bool isMinimised() = 0;
    // Client area in device pixels.
    virtual double clientWidth() = 0;
    virtual double clientHeight() = 0;
    // Modal: the chosen item's click has run when it returns. x, y as the mouse event gave them.
    virtual void popupMenu(int x, int y) = 0;
    virtual bool isChecked(MenuItem item) = 0;
    virtual void setChecked(MenuItem item, bool checked) = 0;
};

// Pixel format, rendering context, swap, and the bitmap font that needs a context.
class ContextApi {
public:
    virtual ~ContextApi() = default;
    virtual int32_t choosePixelFormat(const PixelFormatRequest& request) = 0;
    virtual bool setPixelFormat(int32_t index, const PixelFormatRequest& request) = 0;
    virtual ContextHandle createContext() = 0;
    // 0 releases the current context.
    virtual bool makeCurrent(ContextHandle context) = 0;
    virtual void deleteContext(ContextHandle context) = 0;
    virtual void swapBuffers() = 0;
    // The bitmap font's library, once a context is current; ends the process with one plain line
    // when the display cannot give it what it needs.
    virtual void initBitmapFont() = 0;
};

// A 32-bit millisecond tick and a 64-bit high-resolution counter.
class ClockApi {
public:
    virtual ~ClockApi() = default;
    virtual uint32_t tickCount() = 0;
    virtual int64_t performanceFrequency() = 0;
    virtual int64_t performanceCounter() = 0;
};

class ProcessApi {
public:
    virtual ~ProcessApi() = default;
    // The directory the viewer's files are read from and its log written to.
    virtual std::string executableDirectory() = 0;
    // Ends the process at once; no further events.
    [[noreturn]] virtual void endProcess(int status) = 0;
};

class Toolkit : public WindowApi, public ContextApi, public ClockApi, public ProcessApi {};

}  // namespace orsk
