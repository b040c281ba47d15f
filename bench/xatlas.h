// xatlas, the peer our charts and atlas are measured against: its atlas of the same triangles at
// the same size, run through Node (bench/xatlas/atlas.js) and kept in a cache, never linked.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/surface.h"

namespace orsk::bench {

struct PeerAtlas {
    std::string failure;  // why there is no atlas; empty when there is one
    // Each surface triangle's corners in the atlas, in texels (0 .. size); all zero for a triangle
    // xatlas left out.
    std::vector<std::array<bake::Vec2, 3>> texels;
    std::vector<int> chart;  // each triangle's chart, -1 when it is in none
    int charts = 0;
    int calls = 0;               // Generate calls of the bisection
    double texelsPerUnit = 0;    // the density xatlas was given for the atlas kept
    double generateMs = 0;       // that one Generate call
    double totalMs = 0;          // the whole bisection
    size_t leftOut = 0;          // triangles xatlas put in no chart
    bool fromCache = false;
};

// Whether misses are measured (ORSK_BENCH_XATLAS=1): a bisection takes from seconds to minutes a model, so a
// plain run uses only what the cache holds.
bool xatlasWanted();

// xatlas on the surfaces' triangles (corners at the same place welded), padding `padding`, at the
// largest texels per unit that packs one size x size page. From the cache when it holds that
// input; otherwise measured when wanted (setting the peer up first), else a failure saying how.
PeerAtlas xatlasAtlas(const bake::Surfaces& surfaces, int size, int padding);

}  // namespace orsk::bench
