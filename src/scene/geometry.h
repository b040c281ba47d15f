// The scene's geometry: seven per-vertex files beside the executable, and the batch table.
#pragma once

#include <string>

#include "core/AppState.h"

namespace orsk {

// Fills vertexCount and the seven buffers from the files in `directory`, and sizes the batch
// table. False, with one line on stderr naming the file, when the vertex file is too large to
// hold; the state is then left as it was.
bool loadGeometry(AppState& state, const std::string& directory);

// Fills the batch table with one batch per run of equal base slots; whitens the colours.
void buildBatches(AppState& state);

}  // namespace orsk
