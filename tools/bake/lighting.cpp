// Ray-traced lightmap: sun with soft shadows, sky occlusion and one diffuse
// bounce, spread over threads with per-texel random streams.
#include "lighting.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "parallel.h"
#include "timing.h"

namespace orsk {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
const Vec3 kSunColour{1.00f, 0.93f, 0.80f};   // irradiance at normal incidence
const Vec3 kSkyColour{0.34f, 0.40f, 0.52f};   // irradiance of the open sky on flat ground
constexpr float kSunRadius = 0.006f;          // radians; a little wider than the real sun
constexpr float kSurfaceOffset = 0.05f;       // ray origins off the surface, world units

// splitmix64: a small, good stream generator keyed by (seed, texel).
struct Rng {
    uint64_t state;
    Rng(uint64_t seed, uint64_t index) : state(seed * 0x9e3779b97f4a7c15ull + index * 0xbf58476d1ce4e5b9ull + 1) {}
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    float uniform() { return static_cast<float>(next() >> 40) / static_cast<float>(1ull << 24); }
};

float radicalInverse(uint32_t i) {
    i = (i << 16) | (i >> 16);
    i = ((i & 0x55555555u) << 1) | ((i & 0xaaaaaaaau) >> 1);
    i = ((i & 0x33333333u) << 2) | ((i & 0xccccccccu) >> 2);
    i = ((i & 0x0f0f0f0fu) << 4) | ((i & 0xf0f0f0f0u) >> 4);
    i = ((i & 0x00ff00ffu) << 8) | ((i & 0xff00ff00u) >> 8);
    return static_cast<float>(i) * 2.3283064365386963e-10f;
}

void basis(Vec3 n, Vec3& t, Vec3& b) {
    t = normalize(std::fabs(n.y) < 0.9f ? cross(n, Vec3{0, 1, 0}) : cross(n, Vec3{1, 0, 0}));
    b = cross(n, t);
}

// A face's lit region (its polygons minus the unlit rectangles) with a
// coarse grid over it, so point tests only look at nearby polygons.
class Region {
public:
    explicit Region(const Face& f) : face_(&f) {
        lo_ = {1e30f, 1e30f};
        Vec2 hi{-1e30f, -1e30f};
        for (const auto& poly : f.polys) {
            Box b{{1e30f, 1e30f}, {-1e30f, -1e30f}};
            float area = 0;
            for (size_t i = 0; i < poly.size(); ++i) {
                Vec2 q = poly[i];
                b.lo = {std::min(b.lo.x, q.x), std::min(b.lo.y, q.y)};
                b.hi = {std::max(b.hi.x, q.x), std::max(b.hi.y, q.y)};
                area += cross(q, poly[(i + 1) % poly.size()]);
            }
            boxes_.push_back(b);
            signs_.push_back(area >= 0 ? 1.0f : -1.0f);
            lo_ = {std::min(lo_.x, b.lo.x), std::min(lo_.y, b.lo.y)};
            hi = {std::max(hi.x, b.hi.x), std::max(hi.y, b.hi.y)};
        }
        n_ = std::clamp(static_cast<int>(std::sqrt(static_cast<float>(f.polys.size()))), 1, 32);
        cell_ = {std::max(hi.x - lo_.x, 1e-3f) / static_cast<float>(n_), std::max(hi.y - lo_.y, 1e-3f) / static_cast<float>(n_)};
        grid_.resize(static_cast<size_t>(n_ * n_));
        for (size_t i = 0; i < boxes_.size(); ++i) {
            int x0 = cellX(boxes_[i].lo.x - 1e-3f), x1 = cellX(boxes_[i].hi.x + 1e-3f);
            int y0 = cellY(boxes_[i].lo.y - 1e-3f), y1 = cellY(boxes_[i].hi.y + 1e-3f);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) grid_[static_cast<size_t>(y * n_ + x)].push_back(static_cast<int>(i));
        }
    }

    bool contains(Vec2 p) const {
        for (const Rect2& r : face_->unlit)
            if (r.contains(p)) return false;
        if (p.x < lo_.x - 1e-3f || p.y < lo_.y - 1e-3f) return false;
        int cx = static_cast<int>((p.x - lo_.x) / cell_.x), cy = static_cast<int>((p.y - lo_.y) / cell_.y);
        if (cx > n_ || cy > n_) return false;
        for (int i : grid_[static_cast<size_t>(std::min(cy, n_ - 1) * n_ + std::min(cx, n_ - 1))])
            if (insidePoly(static_cast<size_t>(i), p)) return true;
        return false;
    }

    // Where a texel centred at p takes its lighting from: p itself when it
    // is on the lit region, else the nearest lit point within reach (nudged
    // inwards so rays do not start on an edge). False if the texel is too
    // far from the face to matter; dilation fills it later.
    bool samplePoint(Vec2 p, float reach, Vec2& out) const {
        if (contains(p)) {
            out = p;
            return true;
        }
        const float nudge = 0.02f;
        float bestD = reach;
        bool found = false;
        auto consider = [&](Vec2 q) {
            float d = length(q - p);
            if (d <= bestD && contains(q)) bestD = d, out = q, found = true;
        };
        for (size_t i = 0; i < boxes_.size(); ++i) {
            const Box& b = boxes_[i];
            if (p.x < b.lo.x - reach || p.x > b.hi.x + reach || p.y < b.lo.y - reach || p.y > b.hi.y + reach) continue;
            const auto& poly = face_->polys[i];
            Vec2 q = closestOnPoly(poly, p);
            if (length(q - p) > reach) continue;
            Vec2 toC = (b.lo + b.hi) * 0.5f - q;
            float l = length(toC);
            consider(l > 0 ? q + toC * (nudge / l) : q);
        }
        for (const Rect2& r : face_->unlit)
            if (r.contains(p)) {
                consider({r.u0 - nudge, p.y});
                consider({r.u1 + nudge, p.y});
                consider({p.x, r.v0 - nudge});
                consider({p.x, r.v1 + nudge});
            }
        return found;
    }

private:
    struct Box {
        Vec2 lo, hi;
    };
    int cellX(float x) const { return std::clamp(static_cast<int>((x - lo_.x) / cell_.x), 0, n_ - 1); }
    int cellY(float y) const { return std::clamp(static_cast<int>((y - lo_.y) / cell_.y), 0, n_ - 1); }

    bool insidePoly(size_t i, Vec2 p) const {
        const Box& b = boxes_[i];
        if (p.x < b.lo.x - 1e-3f || p.x > b.hi.x + 1e-3f || p.y < b.lo.y - 1e-3f || p.y > b.hi.y + 1e-3f) return false;
        const auto& poly = face_->polys[i];
        for (size_t k = 0; k < poly.size(); ++k) {
            Vec2 a = poly[k], e = poly[(k + 1) % poly.size()] - a;
            if (signs_[i] * cross(e, p - a) < -1e-4f * length(e)) return false;
        }
        return true;
    }

    static Vec2 closestOnPoly(const std::vector<Vec2>& poly, Vec2 p) {
        Vec2 best = poly[0];
        float bestD = 1e30f;
        for (size_t i = 0; i < poly.size(); ++i) {
            Vec2 a = poly[i], e = poly[(i + 1) % poly.size()] - a;
            float t = std::clamp(dot(p - a, e) / std::max(dot(e, e), 1e-12f), 0.0f, 1.0f);
            Vec2 q = a + e * t;
            float d = length(q - p);
            if (d < bestD) bestD = d, best = q;
        }
        return best;
    }

    const Face* face_;
    std::vector<Box> boxes_;
    std::vector<float> signs_;
    Vec2 lo_, cell_;
    int n_ = 1;
    std::vector<std::vector<int>> grid_;
};

// Allocates zeroed memory with calloc, which for buffers this large gets
// fresh pages from the kernel that are zero already: no serial clearing, and
// each page is first touched (and faulted in) by the worker thread that
// writes it. Value-initialisation is left to calloc, so T must be all-zero
// bits when value-initialised.
template <class T>
struct ZeroedAllocator {
    static_assert(std::is_trivially_copyable_v<T>);
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(size_t n) {
        void* p = std::calloc(n, sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    template <class U>
    void construct(U*) {}
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

// A per-texel buffer of the atlas, zero to start with.
template <class T>
using TexelBuffer = std::vector<T, ZeroedAllocator<T>>;

// Fills unfilled texels inside [x0,x1)x[y0,y1) ring by ring from their
// filled 8-neighbours, so filtering next to a chart edge reads the edge.
// A ring's values are all taken before any is stored, so the order of the
// texels within a ring does not matter.
void dilate(TexelBuffer<Vec3>& img, TexelBuffer<uint8_t>& filled, int size, int x0, int y0, int x1,
            int y1) {
    auto idx = [size](int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x); };
    std::vector<int> frontier;
    auto enqueue = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                int nx = x + dx, ny = y + dy;
                if (nx < x0 || ny < y0 || nx >= x1 || ny >= y1) continue;
                if (filled[idx(nx, ny)] == 0) {
                    filled[idx(nx, ny)] = 2;  // queued
                    frontier.push_back(ny * size + nx);
                }
            }
    };
    auto touchesFilled = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                int nx = x + dx, ny = y + dy;
                if (nx < x0 || ny < y0 || nx >= x1 || ny >= y1) continue;
                if (filled[idx(nx, ny)] == 1) return true;
            }
        return false;
    };
    // The first ring, looked for from the unfilled side: most texels are
    // filled, and skipping them is cheaper than visiting their neighbours.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (filled[idx(x, y)] == 0 && touchesFilled(x, y)) frontier.push_back(y * size + x);
    for (int t : frontier) filled[static_cast<size_t>(t)] = 2;
    std::vector<Vec3> vals;
    while (!frontier.empty()) {
        vals.assign(frontier.size(), Vec3{});
        for (size_t i = 0; i < frontier.size(); ++i) {
            int x = frontier[i] % size, y = frontier[i] / size;
            Vec3 sum;
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int nx = x + dx, ny = y + dy;
                    if (nx < x0 || ny < y0 || nx >= x1 || ny >= y1) continue;
                    if (filled[idx(nx, ny)] == 1) sum += img[idx(nx, ny)], ++n;
                }
            vals[i] = n ? sum * (1.0f / static_cast<float>(n)) : Vec3{};
        }
        std::vector<int> ring;
        ring.swap(frontier);
        for (size_t i = 0; i < ring.size(); ++i) {
            img[static_cast<size_t>(ring[i])] = vals[i];
            filled[static_cast<size_t>(ring[i])] = 1;
        }
        for (int t : ring) enqueue(t % size, t / size);
    }
}

// Every chart's allocation on its own; they do not overlap, so charts can be
// filled side by side.
void dilateCharts(TexelBuffer<Vec3>& img, TexelBuffer<uint8_t>& filled, const Atlas& atlas, int threads) {
    parallelFor(atlas.charts.size(), threads, [&](size_t c) {
        const Chart& ch = atlas.charts[c];
        dilate(img, filled, atlas.size, ch.rx, ch.ry, ch.rx + ch.rw, ch.ry + ch.rh);
    });
}

float tonemap(float e) {
    // Linear through the shadows, then a soft shoulder so sunlit faces come
    // close to white without clipping.
    float x = e * 0.95f;
    const float knee = 0.8f;
    if (x <= knee) return std::max(x, 0.0f);
    return knee + (1 - knee) * (1 - std::exp(-(x - knee) / (1 - knee)));
}

struct Embree {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    Embree(const Mesh& mesh) {
        // One build thread keeps the hierarchy, and so every hit, identical
        // from run to run; the build is small next to the ray work and runs
        // beside other steps.
        device = rtcNewDevice("threads=1");
        if (!device) throw std::runtime_error("cannot start Embree");
        scene = rtcNewScene(device);
        RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        size_t nv = mesh.pos.size();
        auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0,
                                                              RTC_FORMAT_FLOAT3, 3 * sizeof(float), nv));
        auto* ix = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0,
                                                                  RTC_FORMAT_UINT3, 3 * sizeof(unsigned), nv / 3));
        if (!v || !ix) throw std::runtime_error("Embree could not allocate the mesh");
        for (size_t i = 0; i < nv; ++i) {
            v[3 * i] = mesh.pos[i].x;
            v[3 * i + 1] = mesh.pos[i].y;
            v[3 * i + 2] = mesh.pos[i].z;
            ix[i] = static_cast<unsigned>(i);
        }
        rtcCommitGeometry(geom);
        rtcAttachGeometry(scene, geom);
        rtcReleaseGeometry(geom);
        // Millions of rays against a few thousand triangles: a better tree
        // pays for itself many times over.
        rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
        rtcCommitScene(scene);
        if (rtcGetDeviceError(device) != RTC_ERROR_NONE) throw std::runtime_error("Embree failed to build the scene");
    }
    ~Embree() {
        if (scene) rtcReleaseScene(scene);
        if (device) rtcReleaseDevice(device);
    }
    Embree(const Embree&) = delete;
    Embree& operator=(const Embree&) = delete;

    bool occluded(Vec3 org, Vec3 dir) const {
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
        RTCRay r{};
        r.org_x = org.x, r.org_y = org.y, r.org_z = org.z;
        r.dir_x = dir.x, r.dir_y = dir.y, r.dir_z = dir.z;
        r.tnear = 0;
        r.tfar = std::numeric_limits<float>::infinity();
        r.mask = 0xffffffffu;
        rtcOccluded1(scene, &ctx, &r);
        return r.tfar < 0;
    }
    // Returns the hit triangle or -1, with the distance in t.
    long intersect(Vec3 org, Vec3 dir, float& t) const {
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
        RTCRayHit rh{};
        rh.ray.org_x = org.x, rh.ray.org_y = org.y, rh.ray.org_z = org.z;
        rh.ray.dir_x = dir.x, rh.ray.dir_y = dir.y, rh.ray.dir_z = dir.z;
        rh.ray.tnear = 0;
        rh.ray.tfar = std::numeric_limits<float>::infinity();
        rh.ray.mask = 0xffffffffu;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &ctx, &rh);
        if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return -1;
        t = rh.ray.tfar;
        return static_cast<long>(rh.hit.primID);
    }
};

// A ray-casting pass: job(i, rays) for i in [0, count), adding up the rays
// each job casts.
void castRays(size_t count, int threads, const std::function<void(size_t, uint64_t&)>& job,
              std::atomic<uint64_t>& rays, const std::function<void(double)>& progress) {
    parallelFor(count, threads, [&](size_t i) {
        uint64_t n = 0;
        job(i, n);
        rays.fetch_add(n, std::memory_order_relaxed);
    }, progress);
}

}  // namespace

struct RayScene::Impl : Embree {
    using Embree::Embree;
};

RayScene::RayScene(const Mesh& mesh) : impl_(std::make_unique<Impl>(mesh)) {}
RayScene::~RayScene() = default;

Vec3 sunDirection(float azimuthDeg, float elevationDeg) {
    float az = azimuthDeg * kPi / 180.0f, el = elevationDeg * kPi / 180.0f;
    return {std::cos(el) * std::cos(az), std::sin(el), std::cos(el) * std::sin(az)};
}

Vec3 Lightmap::sample(const Chart& chart, const Face& face, Vec3 world) const {
    Vec2 t = chart.texel(face.toLocal(world));
    float fx = t.x - 0.5f, fy = t.y - 0.5f;
    int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, size - 1);
        y = std::clamp(y, 0, size - 1);
        size_t i = (static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 3;
        return Vec3{rgb[i] / 255.0f, rgb[i + 1] / 255.0f, rgb[i + 2] / 255.0f};
    };
    Vec3 a = at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax;
    Vec3 b = at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax;
    return a * (1 - ay) + b * ay;
}

Lightmap bakeLightmap(const Scene& scene, const Mesh& mesh, const RayScene& rayScene, const Atlas& atlas,
                      const LightSettings& s) {
    StepTimer timer;
    const int size = atlas.size;
    const size_t texels = static_cast<size_t>(size) * static_cast<size_t>(size);
    const Embree& rt = rayScene.impl();
    const Vec3 sun = sunDirection(s.sunAzimuth, s.sunElevation);
    const int sunSamples = std::clamp(s.samples / 8, 1, 8);
    const int samples = std::max(1, s.samples);

    std::vector<Region> regions;
    regions.reserve(scene.faces.size());
    for (const Face& f : scene.faces) regions.emplace_back(f);
    timer.step("regions");

    TexelBuffer<Vec3> direct(texels), indirect(texels), pos(texels);
    TexelBuffer<uint8_t> lit(texels);
    std::atomic<uint64_t> rays{0};

    // Jobs are chart rows; a texel's result depends only on its own index.
    struct Row {
        int chart, y;
    };
    std::vector<Row> rows;
    for (size_t c = 0; c < atlas.charts.size(); ++c)
        for (int y = 0; y < atlas.charts[c].h; ++y) rows.push_back({static_cast<int>(c), atlas.charts[c].y + y});

    auto phase = [&](double lo, double hi) -> std::function<void(double)> {
        if (!s.progress) return {};
        return [&, lo, hi](double f) { s.progress(lo + (hi - lo) * f); };
    };
    const double split = static_cast<double>(sunSamples) / (sunSamples + samples);
    auto index = [size](int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x); };

    // Pass 1: direct sunlight.
    castRays(rows.size(), s.threads, [&](size_t job, uint64_t& count) {
        const Chart& ch = atlas.charts[static_cast<size_t>(rows[job].chart)];
        const Face& f = scene.faces[static_cast<size_t>(ch.face)];
        const Region& region = regions[static_cast<size_t>(ch.face)];
        const int y = rows[job].y;
        const float reach = 0.75f / std::min(ch.du, ch.dv);
        const float cosSun = dot(f.normal, sun);
        for (int x = ch.x; x < ch.x + ch.w; ++x) {
            size_t t = index(x, y);
            Vec2 q;
            if (!region.samplePoint(ch.local(x, y), reach, q)) continue;
            lit[t] = 1;
            pos[t] = f.toWorld(q) + f.normal * kSurfaceOffset;
            if (cosSun <= 0) continue;
            Rng rng(s.seed, t);
            Vec3 st, sb;
            basis(sun, st, sb);
            int visible = 0;
            for (int k = 0; k < sunSamples; ++k) {
                // Spread samples over the texel and the sun's disc so shadow
                // edges come out anti-aliased and slightly soft.
                Vec2 jq = q + Vec2{(rng.uniform() - 0.5f) / ch.du, (rng.uniform() - 0.5f) / ch.dv};
                Vec3 org = region.contains(jq) ? f.toWorld(jq) + f.normal * kSurfaceOffset : pos[t];
                float r = kSunRadius * std::sqrt(rng.uniform()), a = 2 * kPi * rng.uniform();
                Vec3 d = normalize(sun + st * (r * std::cos(a)) + sb * (r * std::sin(a)));
                ++count;
                if (!rt.occluded(org, d)) ++visible;
            }
            direct[t] = kSunColour * (cosSun * static_cast<float>(visible) / static_cast<float>(sunSamples));
        }
    }, rays, phase(0, split));
    timer.step("sun rays");

    // Bounce lookups need every texel a ray can land on, so fill the gaps of
    // each chart first.
    TexelBuffer<uint8_t> filled = lit;
    dilateCharts(direct, filled, atlas, s.threads);
    timer.step("dilate direct");

    const Vec3 groundBounce = s.albedo[kGround] * (kSunColour * std::max(sun.y, 0.0f) + kSkyColour) * 0.5f;
    // Pass 2: sky and first bounce, gathered with cosine-weighted rays.
    castRays(rows.size(), s.threads, [&](size_t job, uint64_t& count) {
        const Chart& ch = atlas.charts[static_cast<size_t>(rows[job].chart)];
        const Face& f = scene.faces[static_cast<size_t>(ch.face)];
        const int y = rows[job].y;
        Vec3 tu, tv;
        basis(f.normal, tu, tv);
        for (int x = ch.x; x < ch.x + ch.w; ++x) {
            size_t t = index(x, y);
            if (!lit[t]) continue;
            // A shifted Hammersley set per texel: stratified, yet each texel
            // has its own pattern so the noise does not line up.
            Rng rng(s.seed ^ 0x5bd1e995u, t);
            float s1 = rng.uniform(), s2 = rng.uniform();
            Vec3 sum;
            for (int k = 0; k < samples; ++k) {
                float u1 = (static_cast<float>(k) + 0.5f) / static_cast<float>(samples) + s1;
                float u2 = radicalInverse(static_cast<uint32_t>(k)) + s2;
                if (u1 >= 1) u1 -= 1;
                if (u2 >= 1) u2 -= 1;
                float r = std::sqrt(u1), phi = 2 * kPi * u2;
                Vec3 d = normalize(tu * (r * std::cos(phi)) + tv * (r * std::sin(phi)) +
                                   f.normal * std::sqrt(std::max(0.0f, 1 - u1)));
                float hitT = 0;
                long prim = rt.intersect(pos[t], d, hitT);
                ++count;
                if (prim < 0) {
                    sum += d.y >= 0 ? kSkyColour * ((0.7f + 0.6f * d.y) / 1.1f) : groundBounce;
                    continue;
                }
                int hf = mesh.face[static_cast<size_t>(prim)];
                const Face& h = scene.faces[static_cast<size_t>(hf)];
                if (dot(d, h.normal) >= 0) continue;  // the back of a face: inside a solid
                const Chart& hc = atlas.charts[static_cast<size_t>(hf)];
                Vec2 ht = hc.texel(h.toLocal(pos[t] + d * hitT));
                int hx = std::clamp(static_cast<int>(ht.x), hc.x, hc.x + hc.w - 1);
                int hy = std::clamp(static_cast<int>(ht.y), hc.y, hc.y + hc.h - 1);
                sum += s.albedo[static_cast<size_t>(h.slot)] * h.tint * direct[index(hx, hy)];
            }
            indirect[t] = sum * (1.0f / static_cast<float>(samples));
        }
    }, rays, phase(split, 1));
    timer.step("sky rays");

    // Light smoothing of the gathered part within each chart: takes the edge
    // off sampling noise without blurring the sun's shadow edges.
    TexelBuffer<Vec3> colour(texels);
    // A row's smoothing is short, so jobs take rows a block at a time.
    const size_t rowsPerJob = 64;
    parallelFor((rows.size() + rowsPerJob - 1) / rowsPerJob, s.threads, [&](size_t block) {
        for (size_t job = block * rowsPerJob; job < std::min(rows.size(), (block + 1) * rowsPerJob); ++job) {
            const Chart& ch = atlas.charts[static_cast<size_t>(rows[job].chart)];
            const Face& f = scene.faces[static_cast<size_t>(ch.face)];
            const int y = rows[job].y;
            for (int x = ch.x; x < ch.x + ch.w; ++x) {
                size_t t = index(x, y);
                if (!lit[t]) continue;
                Vec3 sum;
                float n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int nx = x + dx, ny = y + dy;
                        if (nx < ch.x || ny < ch.y || nx >= ch.x + ch.w || ny >= ch.y + ch.h) continue;
                        if (!lit[index(nx, ny)]) continue;
                        float w = (dx == 0 && dy == 0) ? 2.0f : 1.0f;
                        sum += indirect[index(nx, ny)] * w;
                        n += w;
                    }
                Vec3 e = (direct[t] + sum * (1.0f / n)) * f.tint;
                colour[t] = {tonemap(e.x), tonemap(e.y), tonemap(e.z)};
            }
        }
    });
    timer.step("smooth");
    filled = lit;
    dilateCharts(colour, filled, atlas, s.threads);
    // Then the free space between charts, so small mip levels stay clean.
    timer.step("dilate charts");
    dilate(colour, filled, size, 0, 0, size, size);
    timer.step("dilate free space");

    Lightmap lm;
    lm.size = size;
    lm.rays = rays.load();
    lm.litTexels = static_cast<uint64_t>(std::count(lit.begin(), lit.end(), uint8_t{1}));
    lm.rgb.resize(texels * 3);
    parallelFor(static_cast<size_t>(size), s.threads, [&](size_t y) {
        for (size_t t = y * static_cast<size_t>(size); t < (y + 1) * static_cast<size_t>(size); ++t) {
            Vec3 c = colour[t];
            lm.rgb[3 * t] = static_cast<uint8_t>(std::clamp(c.x, 0.0f, 1.0f) * 255.0f + 0.5f);
            lm.rgb[3 * t + 1] = static_cast<uint8_t>(std::clamp(c.y, 0.0f, 1.0f) * 255.0f + 0.5f);
            lm.rgb[3 * t + 2] = static_cast<uint8_t>(std::clamp(c.z, 0.0f, 1.0f) * 255.0f + 0.5f);
        }
    });
    lm.lit.assign(lit.begin(), lit.end());
    timer.step("quantise");
    return lm;
}

}  // namespace orsk
