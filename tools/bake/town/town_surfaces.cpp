// The town's planar faces as lightmap surfaces (a chart per face, a material per colour) and as
// the viewer draws them.
#include <algorithm>
#include <map>
#include <tuple>

#include "town/town.h"

namespace orsk::bake {

// Charts are pushed in face order, so a face's index doubles as its chart index; the triangle loop
// relies on this when it stores mesh.face[i] as the chart.
Surfaces townSurfaces(const Scene& scene, const Mesh& mesh, const std::array<Vec3, SlotCount>& slotAlbedo) {
    Surfaces surfaces;
    surfaces.charts.reserve(scene.faces.size());
    for (const Face& face : scene.faces) {
        // The bounds start inverted so the first corner sets both; a face without polygons keeps
        // them inverted.
        SurfaceChart chart{{1e30f, 1e30f}, {-1e30f, -1e30f}, face.unlit};
        for (const auto& poly : face.polys)
            for (Vec2 corner : poly) {
                chart.min = {std::min(chart.min.x, corner.x), std::min(chart.min.y, corner.y)};
                chart.max = {std::max(chart.max.x, corner.x), std::max(chart.max.y, corner.y)};
            }
        surfaces.charts.push_back(std::move(chart));
    }
    // Tints are compared exactly: two slot 0 faces of equal tint share one material, while the
    // same tint on slot 1 makes another.
    std::map<std::tuple<int, float, float, float>, int> materialOf;
    std::vector<int> faceMaterial(scene.faces.size());
    for (size_t f = 0; f < scene.faces.size(); ++f) {
        const Face& face = scene.faces[f];
        auto key = std::make_tuple(face.slot, face.tint.x, face.tint.y, face.tint.z);
        auto found = materialOf.find(key);
        if (found == materialOf.end()) {
            SurfaceMaterial material;
            material.albedo = slotAlbedo[static_cast<size_t>(face.slot)] * face.tint;
            material.lightmapTint = face.tint;
            surfaces.materials.push_back(material);
            found = materialOf.emplace(key, static_cast<int>(surfaces.materials.size()) - 1).first;
        }
        faceMaterial[f] = found->second;
    }
    surfaces.triangles.reserve(mesh.face.size());
    for (size_t i = 0; i < mesh.face.size(); ++i) {
        const Face& face = scene.faces[static_cast<size_t>(mesh.face[i])];
        SurfaceTriangle triangle;
        for (int k = 0; k < 3; ++k) {
            triangle.position[k] = mesh.pos[3 * i + static_cast<size_t>(k)];
            triangle.normal[k] = face.normal;
            // Worked out from the position, because triangulate adds edge points and fan centres
            // that are not among the face's own polygon corners.
            triangle.chartUv[k] = face.toLocal(triangle.position[k]);
        }
        triangle.chart = mesh.face[i];
        triangle.material = faceMaterial[static_cast<size_t>(mesh.face[i])];
        surfaces.triangles.push_back(triangle);
    }
    return surfaces;
}

// Entry i describes mesh triangle i, the same order as the triangles from townSurfaces, so both
// can be matched by index.
std::vector<DrawnTriangle> townDrawn(const Scene& scene, const Mesh& mesh) {
    std::vector<DrawnTriangle> drawn(mesh.face.size());
    for (size_t i = 0; i < mesh.face.size(); ++i) {
        const Face& face = scene.faces[static_cast<size_t>(mesh.face[i])];
        const float scale = 1.0f / textureScale(face.slot);
        drawn[i].slot = face.slot;
        for (int k = 0; k < 3; ++k) {
            const Vec2 local = face.toLocal(mesh.pos[3 * i + static_cast<size_t>(k)]);
            // The origin is added before scaling, so it is in the face's own units: with a texture
            // scale of 64, local x 80 and origin 16 give 1.5, halfway through the second repeat.
            drawn[i].baseUv[k] = {(local.x + face.texOrigin.x) * scale, (local.y + face.texOrigin.y) * scale};
        }
    }
    return drawn;
}

}  // namespace orsk::bake
