// The fly camera.
#include "camera/camera.h"

void placeCamera(AppState&) {}

void updateCamera(AppState&) {}
