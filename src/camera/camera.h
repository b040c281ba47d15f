// The fly camera and the view it builds each frame.
#pragma once

#include "app/AppState.h"

namespace orsk {

// The start-up placement: eye height 40, eye at (-128, 40, 0), rates and angles 0.
void placeCamera(AppState& state);

// Keys to damped motion; leaves perspective times look-at in the projection and the modelview current.
void updateCamera(AppState& state);

}  // namespace orsk
