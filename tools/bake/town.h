// The bundled scene: a small town square seen from the viewer's start.
#pragma once

#include "scene.h"

namespace orsk::bake {

// Ground, rows of houses round a square, a gate tower with an arched
// passage straight ahead of the start position, a street beyond it and a
// monument in the square.
Scene buildTown();

}  // namespace orsk::bake
