// The town's first stages: the named scene built, triangulated and textured.
#include "pipeline/town_source.h"

#include "light/unseen.h"
#include "town/reference_scenes.h"
#include "town/textures.h"
#include "town/town.h"

namespace orsk::bake {

namespace {

void readTown(BakeWork& work) { work.town.scene = buildNamedScene(work.options.scene); }

void prepareTownSurfaces(BakeWork& work) { work.scene = prepareTown(work.town.scene, work.town.mesh, work.threads); }

// The town's faces stand on the ground at y = 0; each is its own chart already, so the unseen
// triangles leave theirs at once and a face wholly unseen takes no place in the atlas.
void findTownUnseen(BakeWork& work) {
    UnseenQuery query;
    for (const SurfaceTriangle& triangle : work.scene.surfaces.triangles)
        query.triangles.push_back({triangle.position[0], triangle.position[1], triangle.position[2]});
    query.ground = 0.0f;
    dropUnseen(work.scene, findUnseen(query, work.threads));
}

// Each face is its own chart already, flat in its own (u, v).
void facesAreCharts(BakeWork&) {}

}  // namespace

const BakeSource TownSource{"town", false, readTown, prepareTownSurfaces, findTownUnseen, facesAreCharts};

PreparedScene prepareTown(const Scene& scene, Mesh& mesh, int threads) {
    PreparedScene prepared;
    mesh = triangulate(scene, threads);
    // The textures' mean colours are the slots' albedo, so they come first.
    prepared.textures[WallSlot] = makeWallTexture(256, threads);
    prepared.textures[GroundSlot] = makeGroundTexture(256, threads);
    prepared.textures[RoofSlot] = makeRoofTexture(256, threads);
    std::array<Vec3, SlotCount> slotAlbedo;
    for (size_t slot = 0; slot < SlotCount; ++slot) slotAlbedo[slot] = averageColour(prepared.textures[slot]);
    prepared.surfaces = townSurfaces(scene, mesh, slotAlbedo);
    prepared.drawn = townDrawn(scene, mesh);
    prepared.horizonAlbedo = slotAlbedo[GroundSlot];
    return prepared;
}

BakedScene bakeScene(const Scene& scene, const BakeOptions& options, const std::function<void(double)>& progress) {
    const int threads = workerThreads(options);
    BakedScene baked;
    static_cast<PreparedScene&>(baked) = prepareTown(scene, baked.mesh, threads);
    static_cast<BakedLight&>(baked) = bakeLight(baked, options, threads, progress);
    return baked;
}

}  // namespace orsk::bake
