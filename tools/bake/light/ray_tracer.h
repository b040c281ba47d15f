// The target of every lighting ray: Embree's tree over the surfaces' triangles, kept behind two queries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "base/surface.h"

namespace orsk::bake {

// Where a ray first meets the mesh.
struct Hit {
    size_t triangle;  // index into Surfaces::triangles
    float distance;   // along the ray, in lengths of its direction
    float u, v;       // barycentrics: the point is (1 - u - v) p0 + u p1 + v p2
};

// A fine tree is built on the calling thread alone, so that the tree, and with it
// every hit, is the same on every run. A quick one, for a step that waits on
// its build, is built coarser on `threads` threads and may differ from run to
// run: how far a ray goes and which side of a surface it meets are the same,
// but of two triangles met at the same point either may be the one reported.
// Queries may come from any thread at once.
class RayTracer {
public:
    enum class Tree { Fine, Quick };
    explicit RayTracer(const Surfaces& surfaces, Tree tree = Tree::Fine, int threads = 1);
    ~RayTracer();
    RayTracer(const RayTracer&) = delete;
    RayTracer& operator=(const RayTracer&) = delete;

    // Whether a triangle blocks the ray from `origin` along `dir` before `far`.
    bool occluded(Vec3 origin, Vec3 dir, float far = std::numeric_limits<float>::infinity()) const {
        return occluded(origin.x, origin.y, origin.z, dir.x, dir.y, dir.z, far);
    }
    // The first triangle the ray from `origin` along `dir` meets, if any.
    std::optional<Hit> intersect(Vec3 origin, Vec3 dir) const {
        return intersect(origin.x, origin.y, origin.z, dir.x, dir.y, dir.z);
    }

    // Whether a triangle other than `ignore` and those facing its way meets the ray from `origin`
    // along `dir` before `far`: for the short probes across a surface that find a face lying on it.
    bool occludedBesides(Vec3 origin, Vec3 dir, float far, size_t ignore) const;
    // The same for `count` rays at once, each passing over its own ignore[i], all ending at `far`,
    // sixteen at a time as coherent packets; but a triangle of another chart facing ignore[i]'s way
    // blocks the ray where met from `from` on (a coincident copy just in front of it), and no
    // triangle blocks it before `from` (below the surface: the neighbour across an edge, met by a
    // point of the triangle's plane just past that edge).
    void occludedBesidesTogether(const Vec3* origins, const Vec3* dirs, const uint32_t* ignore, size_t count, float far,
                                 float from, uint8_t* blocked) const;

    // The first triangle the ray meets and whether from its front; but one met from behind no more
    // than `tie` beyond one met from the front wins: of two faces pressed together, one each way,
    // the ray leaving a solid through them meets the back of its own first, whatever the rounding.
    std::optional<Hit> intersectBackFirst(Vec3 origin, Vec3 dir, float tie, bool& front) const;

    // The first triangle each of `count` rays meets (hits[i] for origins[i], dirs[i]), handed to
    // Embree sixteen at a time: fewer calls, and the caller works out all its rays before
    // waiting on any.
    void intersect(const Vec3* origins, const Vec3* dirs, size_t count, std::optional<Hit>* hits) const;

    // Whether a triangle blocks each of `count` rays without end (blocked[i] for origins[i],
    // dirs[i]), sixteen at a time. For rays that run almost side by side, such as a row of
    // texels' rays towards the sun, which Embree then walks through the tree together.
    void occludedTogether(const Vec3* origins, const Vec3* dirs, size_t count, uint8_t* blocked) const;

private:
    // The queries proper take loose numbers, so that a direction the pass
    // has just worked out goes from registers straight into Embree's ray. A
    // Vec3 handed over whole goes through memory in pieces that are then
    // read back at once, and every ray waits for the stores.
    bool occluded(float originX, float originY, float originZ, float dirX, float dirY, float dirZ, float far) const;
    std::optional<Hit> intersect(float originX, float originY, float originZ, float dirX, float dirY,
                                 float dirZ) const;

    struct Embree;
    std::unique_ptr<Embree> embree_;
};

}  // namespace orsk::bake
