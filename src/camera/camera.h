// The fly camera: keys to damped rates, rates to motion. It touches no GL; the renderer turns
// the camera into the frame's view.
#pragma once

#include <cstdint>

#include "core/AppState.h"

namespace orsk {

// The start-up placement: eye height 40, eye at (-128, 40, 0), rates and angles 0.
void placeCamera(CameraState& camera);

// One frame of motion from the held keys; `frameFactor` is the frame's time in tens of
// milliseconds (see frameFactor in timer.h).
void updateCamera(CameraState& camera, const KeyTable& keys, int32_t frameFactor);

}  // namespace orsk
