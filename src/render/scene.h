// The two-pass scene renderer: base texture, then the lightmap multiplied over it.
#pragma once

#include "core/AppState.h"

namespace orsk {

void renderScene(const AppState& state);

}  // namespace orsk
