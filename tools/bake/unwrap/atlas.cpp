// Packs one lightmap chart per surface chart at its outline on the texel grid (outline_packer),
// searching for the highest uniform texel density that still fits.
#include "unwrap/atlas.h"

#include <algorithm>
#include <stdexcept>

#include "unwrap/outline_packer.h"

namespace orsk::bake {

Atlas packAtlas(const Surfaces& surfaces, int size, int padding, int threads, float density) {
    if (surfaces.charts.empty()) throw std::runtime_error("the surfaces have no charts");
    return packOutlines(surfaces, size, std::max(0, padding), std::max(1, threads), density);
}

}  // namespace orsk::bake
