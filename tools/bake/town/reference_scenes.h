// Small scenes beside the town on which the light is measured against an outside renderer.
#pragma once

#include <string>
#include <vector>

#include "town/scene.h"

namespace orsk::bake {

// A closed room whose only opening is a window the sun shines through, on open ground.
Scene buildRoom();

// An open yard between four houses, for a low sun: long shadows and much bounced light.
Scene buildCourtyard();

// The scenes orsk-bake --scene knows, the town first.
const std::vector<std::string>& sceneNames();

// The named scene; throws std::invalid_argument for a name not in sceneNames().
Scene buildNamedScene(const std::string& name);

}  // namespace orsk::bake
