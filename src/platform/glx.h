// Whether the display offers GLX, asked apart from Qt (whose X11 headers and ours do not mix).
#pragma once

namespace orsk {

// On a display connection of its own, so it holds whichever GL integration Qt chose.
bool displayHasGlx();

}  // namespace orsk
