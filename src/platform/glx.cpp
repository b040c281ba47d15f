// The GLX query on Xlib.
#include "platform/glx.h"

#include <GL/glx.h>

namespace orsk {

bool displayHasGlx() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    int errorBase = 0, eventBase = 0;
    const bool has = glXQueryExtension(display, &errorBase, &eventBase);
    XCloseDisplay(display);
    return has;
}

}  // namespace orsk
