// The target of every lighting ray: Embree's tree over the baker's mesh, kept behind two queries.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>

#include "triangulate.h"

namespace orsk::bake {

// Where a ray first meets the mesh.
struct Hit {
    size_t triangle;  // index of the mesh's triangle
    float distance;   // along the ray, in lengths of its direction
};

// Built on the calling thread alone, so that the tree, and with it every
// hit, is the same on every run. Queries may come from any thread at once.
class RayTracer {
public:
    explicit RayTracer(const Mesh& mesh);
    ~RayTracer();
    RayTracer(const RayTracer&) = delete;
    RayTracer& operator=(const RayTracer&) = delete;

    // The vectors come by reference: packed into registers for the call,
    // they would cost the passes a stall on every ray.
    // Whether the mesh blocks the ray from `origin` along `dir` before `far`.
    bool occluded(const Vec3& origin, const Vec3& dir, float far = std::numeric_limits<float>::infinity()) const;
    // The first triangle the ray from `origin` along `dir` meets, if any.
    std::optional<Hit> intersect(const Vec3& origin, const Vec3& dir) const;

private:
    struct Embree;
    std::unique_ptr<Embree> embree_;
};

}  // namespace orsk::bake
