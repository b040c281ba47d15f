// The GL state the viewer sets outside the scene's passes and the overlay: the fixed state of
// start-up, the menu's two switches, the viewport and the projection. The only place that does.
#pragma once

#include "core/AppState.h"

namespace orsk {

// Clear colour, smooth shading, depth test with LEQUAL, culling of front faces (the scene's
// files are wound clockwise as seen), and the texture upload state below.
void setFixedGlState();

// How texture images are read on upload: unit pixel-transfer scales, and rows packed (TGA rows are;
// GL's default alignment of 4 would skew rows of other lengths and read past the end). Part of the
// fixed state, so set before the textures load.
void setTextureUploadState();

// The context menu's switches.
void setLighting(bool on);
void setWireframe(bool on);

void setViewport(int width, int height);

// The whole view lives in the projection: a 60-degree perspective for the aspect, times the
// camera's look-at when a camera is given. Leaves the modelview matrix current, and without a
// camera also resets it to identity.
void applyProjection(double aspect, const CameraState* camera = nullptr);

}  // namespace orsk
