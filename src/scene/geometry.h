// The scene's geometry: seven per-vertex files beside the executable, and the batch table.
#pragma once

#include "app/AppState.h"
#include "platform/Toolkit.h"

namespace orsk {

// The seven files, in the order loadGeometry reads them; for programs that handle them as a set.
inline constexpr const char* GeometryFileNames[7] = {"Vertices.sng",  "Normals.sng",    "Colors.sng",
                                                     "TexCoords.sng", "TextureId.sng",  "TexCoords2.sng",
                                                     "Texture2Id.sng"};

// Fills vertexCount and the seven buffers from the files, and sizes the batch table.
void loadGeometry(AppState& state, Toolkit& toolkit);

// Fills the batch table with one batch per run of equal base slots; whitens the colours.
void buildBatches(AppState& state);

}  // namespace orsk
