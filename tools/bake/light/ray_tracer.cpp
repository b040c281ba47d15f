// The ray tracer over Embree: one build thread for a tree that is the same every run, incoherent
// rays for the lighting passes, single or sixteen at a time, and coherent packets for rays that run
// side by side.
#include "light/ray_tracer.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>


namespace orsk::bake {

namespace {

// Sets the fields of a zero-initialised ray that the queries use, in place:
// a ray built elsewhere and copied in would make every query wait for the
// copy's stores.
void aim(RTCRay& ray, float originX, float originY, float originZ, float dirX, float dirY, float dirZ, float far) {
    ray.org_x = originX, ray.org_y = originY, ray.org_z = originZ;
    ray.dir_x = dirX, ray.dir_y = dirY, ray.dir_z = dirZ;
    ray.tnear = 0;
    ray.tfar = far;
    ray.mask = 0xffffffffu;
}

// Lighting rays scatter in every direction from texels all over the atlas.
void initIncoherent(RTCIntersectContext& context) {
    rtcInitIntersectContext(&context);
    context.flags = RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
}

// Rays first .. first + n - 1 of `origins` and `dirs` into a packet of sixteen, without end; the
// lanes past n repeat the last ray and are marked invalid.
void aimPacket(RTCRay16& packet, int* valid, const Vec3* origins, const Vec3* dirs, size_t first, size_t n) {
    for (size_t i = 0; i < 16; ++i) {
        const size_t r = first + std::min(i, n - 1);
        valid[i] = i < n ? -1 : 0;
        packet.org_x[i] = origins[r].x, packet.org_y[i] = origins[r].y, packet.org_z[i] = origins[r].z;
        packet.dir_x[i] = dirs[r].x, packet.dir_y[i] = dirs[r].y, packet.dir_z[i] = dirs[r].z;
        packet.tnear[i] = 0;
        packet.tfar[i] = std::numeric_limits<float>::infinity();
        packet.mask[i] = 0xffffffffu;
        packet.time[i] = 0;
        packet.flags[i] = 0;
    }
}

// A query's context whose filter passes over, for each ray, the triangle in its id and those facing
// its way: of its own chart (the rest of a flat surface whose texel is sampled as one piece), and of
// other charts where met before `sameFacingFrom` along the ray (at or behind the ray's surface);
// and any triangle met before `from`.
struct IgnoringContext {
    RTCIntersectContext context;
    const Vec3* outward;
    const int* chart;
    float sameFacingFrom;
    float from = 0;
};

void passOverIgnored(const RTCFilterFunctionNArguments* args) {
    const auto* context = reinterpret_cast<const IgnoringContext*>(args->context);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] != -1) continue;
        const unsigned triangle = RTCHitN_primID(args->hit, args->N, i), ignore = RTCRayN_id(args->ray, args->N, i);
        // Embree puts the candidate hit's distance in the ray's tfar while the filter runs.
        const float t = RTCRayN_tfar(args->ray, args->N, i);
        if (triangle == ignore || t < context->from ||
            (dot(context->outward[triangle], context->outward[ignore]) > 0.999f &&
             (context->chart[triangle] == context->chart[ignore] || t < context->sameFacingFrom)))
            args->valid[i] = 0;
    }
}

// A query's context whose filter passes over every surface met from the front, keeping the nearest,
// so the query ends at the first one met from behind.
struct BackFirstContext {
    RTCIntersectContext context;
    const Vec3* outward;
    Vec3 dir;
    std::optional<Hit> front;
};

void keepNearestFront(const RTCFilterFunctionNArguments* args) {
    auto* context = reinterpret_cast<BackFirstContext*>(args->context);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] != -1) continue;
        const unsigned triangle = RTCHitN_primID(args->hit, args->N, i);
        if (dot(context->dir, context->outward[triangle]) >= 0) continue;
        const float distance = RTCRayN_tfar(args->ray, args->N, i);
        if (!context->front || distance < context->front->distance)
            context->front = Hit{triangle, distance, RTCHitN_u(args->hit, args->N, i), RTCHitN_v(args->hit, args->N, i)};
        args->valid[i] = 0;
    }
}

}  // namespace

struct RayTracer::Embree {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    std::vector<Vec3> outward;  // per triangle
    std::vector<int> chart;     // per triangle

    Embree(const Surfaces& surfaces, RayTracer::Tree tree, int threads) {
        outward.reserve(surfaces.triangles.size());
        chart.reserve(surfaces.triangles.size());
        for (const SurfaceTriangle& triangle : surfaces.triangles) {
            outward.push_back(normalize(cross(triangle.position[2] - triangle.position[0], triangle.position[1] - triangle.position[0])));
            chart.push_back(triangle.chart);
        }
        // One build thread keeps the hierarchy, and so every hit, identical
        // from run to run; the build is small next to the ray work and runs
        // beside other steps. A quick tree is for a step that waits on it.
        const int builders = tree == RayTracer::Tree::Fine ? 1 : std::max(1, threads);
        device = rtcNewDevice(("threads=" + std::to_string(builders)).c_str());
        if (!device) throw std::runtime_error("cannot start Embree");
        scene = rtcNewScene(device);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        const size_t vertices = 3 * surfaces.triangles.size();
        auto* positions = static_cast<float*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), vertices));
        auto* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), vertices / 3));
        if (!positions || !indices) throw std::runtime_error("Embree could not allocate the mesh");
        for (size_t i = 0; i < vertices; ++i) {
            const Vec3 corner = surfaces.triangles[i / 3].position[i % 3];
            positions[3 * i] = corner.x;
            positions[3 * i + 1] = corner.y;
            positions[3 * i + 2] = corner.z;
            indices[i] = static_cast<unsigned>(i);
        }
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        rtcReleaseGeometry(geometry);
        // Millions of rays against a few thousand triangles: a better tree
        // pays for itself many times over. A quick tree takes about a fifth
        // of the time to build (no spatial splits), its rays a fifth longer.
        rtcSetSceneBuildQuality(scene, tree == RayTracer::Tree::Fine ? RTC_BUILD_QUALITY_HIGH : RTC_BUILD_QUALITY_MEDIUM);
        // Lets a query's own context pass over a triangle (occludedBesides); the others have none.
        rtcSetSceneFlags(scene, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
        rtcCommitScene(scene);
        if (rtcGetDeviceError(device) != RTC_ERROR_NONE) throw std::runtime_error("Embree failed to build the scene");
    }
    ~Embree() {
        if (scene) rtcReleaseScene(scene);
        if (device) rtcReleaseDevice(device);
    }
    Embree(const Embree&) = delete;
    Embree& operator=(const Embree&) = delete;
};

RayTracer::RayTracer(const Surfaces& surfaces, Tree tree, int threads)
    : embree_(std::make_unique<Embree>(surfaces, tree, threads)) {}
RayTracer::~RayTracer() = default;

bool RayTracer::occluded(float originX, float originY, float originZ, float dirX, float dirY, float dirZ,
                         float far) const {
    RTCIntersectContext context;
    initIncoherent(context);
    RTCRay ray{};
    aim(ray, originX, originY, originZ, dirX, dirY, dirZ, far);
    rtcOccluded1(embree_->scene, &context, &ray);
    return ray.tfar < 0;  // Embree's mark for a blocked ray
}

bool RayTracer::occludedBesides(Vec3 origin, Vec3 dir, float far, size_t ignore) const {
    IgnoringContext context;
    rtcInitIntersectContext(&context.context);
    context.context.filter = passOverIgnored;
    context.outward = embree_->outward.data();
    context.chart = embree_->chart.data();
    context.sameFacingFrom = std::numeric_limits<float>::infinity();
    RTCRay ray{};
    aim(ray, origin.x, origin.y, origin.z, dir.x, dir.y, dir.z, far);
    ray.id = static_cast<unsigned>(ignore);
    rtcOccluded1(embree_->scene, &context.context, &ray);
    return ray.tfar < 0;
}

std::optional<Hit> RayTracer::intersectBackFirst(Vec3 origin, Vec3 dir, float tie, bool& front) const {
    BackFirstContext context;
    initIncoherent(context.context);
    context.context.filter = keepNearestFront;
    context.outward = embree_->outward.data();
    context.dir = dir;
    RTCRayHit rayHit{};
    aim(rayHit.ray, origin.x, origin.y, origin.z, dir.x, dir.y, dir.z, std::numeric_limits<float>::infinity());
    rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(embree_->scene, &context.context, &rayHit);
    std::optional<Hit> back;
    if (rayHit.hit.geomID != RTC_INVALID_GEOMETRY_ID) back = Hit{rayHit.hit.primID, rayHit.ray.tfar, rayHit.hit.u, rayHit.hit.v};
    front = context.front && (!back || back->distance > context.front->distance + tie);
    return front ? context.front : back;
}

void RayTracer::occludedBesidesTogether(const Vec3* origins, const Vec3* dirs, const uint32_t* ignore, size_t count,
                                        float far, float from, uint8_t* blocked) const {
    IgnoringContext context;
    rtcInitIntersectContext(&context.context);
    // A row's probes run side by side, all along their surface's normal.
    context.context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
    context.context.filter = passOverIgnored;
    context.outward = embree_->outward.data();
    context.chart = embree_->chart.data();
    context.sameFacingFrom = context.from = from;
    for (size_t first = 0; first < count; first += 16) {
        const size_t n = std::min<size_t>(16, count - first);
        alignas(64) RTCRay16 packet;
        alignas(64) int valid[16];
        aimPacket(packet, valid, origins, dirs, first, n);
        for (size_t i = 0; i < 16; ++i) {
            packet.tfar[i] = far;
            packet.id[i] = ignore[first + std::min(i, n - 1)];
        }
        rtcOccluded16(valid, embree_->scene, &context.context, &packet);
        for (size_t i = 0; i < n; ++i) blocked[first + i] = packet.tfar[i] < 0;
    }
}

std::optional<Hit> RayTracer::intersect(float originX, float originY, float originZ, float dirX, float dirY,
                                        float dirZ) const {
    RTCIntersectContext context;
    initIncoherent(context);
    RTCRayHit rayHit{};
    aim(rayHit.ray, originX, originY, originZ, dirX, dirY, dirZ, std::numeric_limits<float>::infinity());
    rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(embree_->scene, &context, &rayHit);
    if (rayHit.hit.geomID == RTC_INVALID_GEOMETRY_ID) return std::nullopt;
    return Hit{rayHit.hit.primID, rayHit.ray.tfar, rayHit.hit.u, rayHit.hit.v};
}

void RayTracer::intersect(const Vec3* origins, const Vec3* dirs, size_t count, std::optional<Hit>* hits) const {
    // Marked incoherent, as they are: traced coherently (as one front through the tree) the same
    // packets took half as long again as single rays, and incoherently about 8 % less.
    RTCIntersectContext context;
    initIncoherent(context);
    for (size_t first = 0; first < count; first += 16) {
        const size_t n = std::min<size_t>(16, count - first);
        alignas(64) RTCRayHit16 packet;
        alignas(64) int valid[16];
        aimPacket(packet.ray, valid, origins, dirs, first, n);
        for (size_t i = 0; i < 16; ++i) packet.hit.geomID[i] = packet.hit.instID[0][i] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect16(valid, embree_->scene, &context, &packet);
        for (size_t i = 0; i < n; ++i) {
            if (packet.hit.geomID[i] == RTC_INVALID_GEOMETRY_ID) hits[first + i].reset();
            else hits[first + i] = Hit{packet.hit.primID[i], packet.ray.tfar[i], packet.hit.u[i], packet.hit.v[i]};
        }
    }
}

void RayTracer::occludedTogether(const Vec3* origins, const Vec3* dirs, size_t count, uint8_t* blocked) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    // Coherent: a row's sun rays share a direction to within the sun's disc, and the pass took
    // about 30 % less than with one call a ray (marked incoherent, the packets gained half that).
    context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
    for (size_t first = 0; first < count; first += 16) {
        const size_t n = std::min<size_t>(16, count - first);
        alignas(64) RTCRay16 packet;
        alignas(64) int valid[16];
        aimPacket(packet, valid, origins, dirs, first, n);
        rtcOccluded16(valid, embree_->scene, &context, &packet);
        for (size_t i = 0; i < n; ++i) blocked[first + i] = packet.tfar[i] < 0;
    }
}

}  // namespace orsk::bake
