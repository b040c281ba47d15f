// The scene's geometry files and batch table.
#include "scene/geometry.h"

void loadGeometry(AppState&, Toolkit&) {}

void buildBatches(AppState&) {}
