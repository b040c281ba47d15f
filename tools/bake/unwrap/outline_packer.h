// Packing surface charts on a bitmap of the atlas at their real outlines, for packAtlas.
#pragma once

#include "unwrap/atlas.h"
#include "base/surface.h"

namespace orsk::bake {

// The atlas at the largest density that fits (or at `density` when above 0); throws
// std::runtime_error when the charts do not fit.
Atlas packOutlines(const Surfaces& surfaces, int size, int padding, int threads, float density);

}  // namespace orsk::bake
