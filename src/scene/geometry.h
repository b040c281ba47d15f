// The scene's geometry: seven per-vertex files beside the executable, and the batch table.
#pragma once

#include "app/AppState.h"
#include "platform/Toolkit.h"

// Fills vertexCount and the seven buffers from the files, and sizes the batch table.
void loadGeometry(AppState& state, Toolkit& toolkit);

// Fills the batch table with one batch per run of equal base slots; whitens the colours.
void buildBatches(AppState& state);
