// Ray-traced lightmap: direct light from the sun and the surfaces' lights through soft shadows,
// then one gather of sky, emitters and surfaces whose hits are kept and replayed for every bounce.
#include "light/lighting.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "base/parallel.h"
#include "light/region.h"
#include "light/sampling.h"
#include "light/texel_filters.h"
#include "base/timing.h"

namespace orsk::bake {

namespace {

constexpr float Pi = std::numbers::pi_v<float>;
// How far the probes for walls round a texel, and the hits they look from, stand off their surface,
// world units: the ground under a model lies 0.04 below it so that they meet the foot of its walls.
constexpr float SurfaceOffset = 0.05f;
// The light's rays leave their surface this far times the scene's size (0.022 on the town, 0.016 on
// an imported model with its ground plane): far above the rounding of a point on a triangle (a few
// parts in 10^7 of its distance from the origin), yet under the gaps in front of a surface that light
// must not jump, such as that between a face resting on the ground and the ground (0.04).
constexpr float OffsetScale = 2e-5f;
// The rays that ask only whether the sun or a light is in sight (from a texel's samples, and from a
// gather ray's hit) leave a tenth as far: light comes through gaps no wider than that offset, and
// their origins lifted by all of it narrowed each by as much. Under the sample house's garden walls
// (boxes without bottoms 0.04 over the ground, 0.016 the offset) the sun reached the floor inside
// through 0.024 of the 0.04, and the walls' insides, lit by that floor, were a third darker than in
// Cycles. A gather ray's origin keeps the whole offset: its hit is read from a texel, and lifted a
// tenth as far its rays took more of a crack's sparse light, more noise than light.
constexpr float ShadowOffsetShare = 0.1f;
// Never under this many times a point's largest coordinate, twenty times its rounding on its
// triangle: far ground thousands of units out, whose position is rounded to a thousandth.
constexpr float ShadowOffsetFloor = 2e-6f;
// Triangles whose chart is this many times smaller in area are far ground, out of the scene's size.
constexpr float FarSqueeze = 16;
// A face of another chart facing the same way covers a sample point when it lies in front of it, or
// on it to within this share of the offset (rounding puts a coincident copy either side): the IFC
// house's roof gables lie on its walls' gables, from 0.002 in front to 0.0003 behind, and Cycles'
// rays from the one behind meet the other's back first and see black. About a float's step a few
// hundred units out; a face of the sample's own chart (the rest of its surface) never covers it.
// Not wider: a face meeting the point's along an edge and tilting behind it covers the band along
// that edge where it lies nearer than the margin, and there Cycles sees the light. The IFC house's
// roof gables meet boards at their lower edge that lie up to 0.0003 behind them; with five times
// this margin the texels along that edge were black, the gables at 0.6-0.8 of Cycles' light (now
// 0.94-0.98).
constexpr float SameFacingMargin = 0.001f;
// How far a cover probe leaves from a point towards its triangle's middle, against the point's
// largest coordinate: some hundred times the rounding of a point on its triangle.
constexpr float EdgeNudge = 1e-5f;
// The sky's radiance above the horizon: skyIrradiance / (SkyNorm pi) (SkyConstant + SkySlope y),
// whose cosine-weighted integral over the hemisphere is skyIrradiance.
constexpr float SkyConstant = 0.7f, SkySlope = 0.6f, SkyNorm = SkyConstant + SkySlope * 2 / 3;
// Kept gather hits, at four bytes each: beyond this many a bounce replays only the first rays
// of each texel.
constexpr size_t HitBudget = size_t{64} << 20;
// Passes of the 3 x 3 smoothing over the indirect light. Against converged Cycles at 64 samples,
// one pass left the closed room (lit by bounced light alone) at 11 % at the 95th percentile, two
// 8.9 % and three 8.0 %, while each pass blurs a little more of the town's contact shadows (its
// mean 1.19, 1.29, 1.40 %): two is the first to hold the room well inside 10 %.
constexpr int IndirectSmoothing = 2;
// And one pass more over the faintest texels, those under the smoothing's steps allowed (below):
// there the noise of 64 rays is most of the error (the sample house's dark texels, at a hundredth
// of open ground's light or less: its model alone 1.64 % / 7.06 % -> 1.60 % / 6.73 % off Cycles),
// and there are no contact shadows to blur (the town and the IFC house as before; a third pass
// over every texel took the town's shadow-edge texels 3.29 -> 3.40 %).
constexpr int FaintSmoothing = 1;
// The smoothing leaves out a neighbour whose indirect light is over one and a half times the
// texel's or under two thirds of it ((a - b) / (a + b) over a fifth): under an eave the light falls
// by a half to two thirds a texel going in from the open edge (the sample house's underside, Cycles
// 1.06, 0.15, 0.047, 0.011), and averaging across such a falloff lifts each texel towards its
// brighter neighbour. With a ratio of three allowed that made the sample house's shadow-edge texels
// 16.9 % off Cycles (bias +8.5 %), 11.4 % with this ratio (7.3 % with neighbours taken in pairs,
// smoothedAt); without any smoothing 11.1 %.
constexpr float SmoothingContrast = 0.2f;
// That much and four steps of the lightmap's 8 bits more (a step is the tone curve's 0.95 a unit of
// irradiance, over three channels) between the two: where a few of a texel's
// gather rays find the light and the rest none (inside the sample house's garden walls, boxes
// without bottoms a hair over the ground; the room's walls, lit through its window) the noise is
// many times the light, or a large share of it, and is evened out as before: the room against
// Cycles 2.10 % / 12.07 % with the ratio of three and one step, 2.21 % / 12.81 % with this ratio
// and one step, 2.10 % / 12.06 % with four.
constexpr float SmoothingStep = 4 * 3 / (0.95f * 255);
// Kept-hit marks for rays that bring nothing back from a surface.
constexpr uint32_t SkyHit = 0xffffffffu, BlackHit = 0xfffffffeu;
// What landedTexel() gives for a hit walled off from its texel's middle and from every neighbour's:
// a pocket narrower than a texel, whose light no texel holds; it brings back black.
constexpr size_t Pocket = ~size_t{0};
// How a texel's first sun rays went.
enum FirstRays : uint8_t { NoRays, AllBlocked, Mixed, AllThrough };

// A ray-casting pass: job(i, rays) for i in [0, count), adding up the rays
// each job casts.
void castRays(size_t count, int threads, const std::function<void(size_t, uint64_t&)>& job,
              std::atomic<uint64_t>& rays, const std::function<void(double)>& progress) {
    parallelFor(count, threads, [&](size_t i) {
        uint64_t cast = 0;
        job(i, cast);
        rays.fetch_add(cast, std::memory_order_relaxed);
    }, progress);
}

// Keeps, of a footprint over several triangles, the pieces of the triangle under the texel's middle,
// as Cycles' bake keeps a texel's samples on that triangle (mirrored back into it at its edges).
// Where a triangle's edge is also where light changes at once (a wall split along a neighbour's
// roof line, the covered part below it), a square spread over both sides takes some of the other
// side, which the texel under that middle does not have.
void keepMiddleTriangle(Footprint& footprint) {
    if (footprint.pieces.size() < 2) return;
    const int triangle = footprint.middleTriangle();
    if (triangle < 0) return;
    const auto end = std::remove_if(footprint.pieces.begin(), footprint.pieces.end(),
                                    [&](const Footprint::Piece& piece) { return piece.triangle != triangle; });
    if (end == footprint.pieces.end()) return;
    footprint.pieces.erase(end, footprint.pieces.end());
    footprint.area = 0;
    for (const Footprint::Piece& piece : footprint.pieces) footprint.area += piece.area;
    footprint.whole = false;
}

// The footprint of texel (x, y) on the one triangle under its middle, its samples folded into it.
bool texelFootprint(const ChartCoverage& coverage, int x, int y, Footprint& footprint) {
    if (!coverage.footprint(x, y, footprint)) return false;
    keepMiddleTriangle(footprint);
    footprint.foldIntoTriangle();
    return true;
}

float smoothstep(float edge0, float edge1, float x) {
    if (edge1 <= edge0) return x >= edge1 ? 1.0f : 0.0f;
    float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// One row of a chart's texels: the unit of work of the passes. A texel's
// result depends only on its own index, so rows may run in any order.
struct ChartRow {
    int chart, y;
};

// What the passes gather per texel.
struct Gathered {
    explicit Gathered(size_t texels)
        : direct(texels), lamps(texels), gathered(texels), sunBounce(texels), albedo(texels), tint(texels), glow(texels), lit(texels),
          nearUnseen(texels), walls(texels), seen(texels) {}
    TexelBuffer<Vec3> direct;    // E from the sun and the lights
    TexelBuffer<Vec3> lamps;     // the lights' part of it (never touched, so never paged in, without lights)
    TexelBuffer<Vec3> gathered;  // E from the sky and emitters, straight
    // E from sunlit points the gather rays land on, once reflected: the sun seen from each hit
    // itself, not the landed texel's mean, which in a pocket a texel wide is mostly sunlit outside.
    TexelBuffer<Vec3> sunBounce;
    TexelBuffer<Vec3> albedo;    // of the texel's main material
    TexelBuffer<Vec3> tint;      // lightmapTint of it
    TexelBuffer<Vec3> glow;      // pi x its emitted radiance
    TexelBuffer<uint8_t> lit;    // 1 where the texel took its own samples
    TexelBuffer<uint8_t> nearUnseen;  // 1 where its sample square reaches an unlit rectangle
    TexelBuffer<uint8_t> walls;  // WallBit: neighbours a surface separates it from
    TexelBuffer<float> seen;     // the share of its samples that no face lying on them covers
    TexelBuffer<uint32_t> hits;  // kept gather hits: landed texel, SkyHit or BlackHit (every one written)
    std::vector<uint32_t> litIndex;  // per texel, its place among the lit texels, for `hits`
    int keptPerTexel = 0;
    std::atomic<uint64_t> rays{0};
};

class LightPasses {
public:
    LightPasses(const Surfaces& surfaces, const RayTracer& tracer, const Atlas& atlas, const LightSettings& settings);

    // Direct light from the sun and the surfaces' lights, spread over each texel's footprint and
    // the sun's disc; marks the texels that take samples and their materials.
    void castDirectRays(Gathered& light) const;
    // Cosine-weighted rays from points spread over each footprint: the sky and emitters they
    // see are added at once, the texels they land on are kept for the bounces.
    void castGatherRays(Gathered& light) const;
    // Light that has bounced once more: each kept hit brings the landed texel's albedo times
    // `previous`, which must be dilated first.
    TexelBuffer<Vec3> bounce(const Gathered& light, const TexelBuffer<Vec3>& previous) const;
    // The lit texels' colour: direct light plus the (smoothed) indirect light, tinted, with the
    // texel's own emission, through the tone curve.
    TexelBuffer<Vec3> colour(const Gathered& light, const TexelBuffer<Vec3>& indirect, TexelBuffer<Vec3>& total) const;

    // The passes of the 3 x 3 smoothing within each chart over the lit texels.
    TexelBuffer<Vec3> smooth(const Gathered& light, TexelBuffer<Vec3> image) const;

    std::function<void(double)> progressBetween(double from, double to) const;
    double directShare() const { return directShare_; }

private:
    size_t indexOf(int x, int y) const { return texelIndex(atlas_.size, x, y); }
    // The lights' E at a point through their hard shadows. Bit i of `through` or `blocked` is set
    // where light i's shadow ray got through or not (the 32nd and later lights share the last bit),
    // so a texel can tell a light's shadow edge across it from lights of which it sees only some.
    Vec3 lightsAt(const SurfacePoint& point, uint64_t& count, uint32_t& through, uint32_t& blocked) const;
    // The material covering most of a texel's footprint, which speaks for it.
    Vec3 outwardNormalOf(int triangle) const { return landings_[static_cast<size_t>(triangle)].outward; }
    const SurfaceMaterial& mainMaterial(const Footprint& footprint) const {
        const Footprint::Piece& main = *std::max_element(
            footprint.pieces.begin(), footprint.pieces.end(),
            [](const Footprint::Piece& a, const Footprint::Piece& b) { return a.area < b.area; });
        return surfaces_.materials[static_cast<size_t>(surfaces_.triangles[static_cast<size_t>(main.triangle)].material)];
    }
    // Which of a texel's four neighbours a surface separates it from, looking along its own
    // surface from its middle to theirs.
    uint8_t walls(const Footprint& footprint, uint64_t& count) const;
    // The texel whose light a gather hit reads: the one under it, unless a wall the hit faces
    // stands between the hit and that texel's middle or holds the middle (a floor that goes on
    // under a box of two-sided walls, a texel at the wall's foot whose middle is outside in the
    // sun), then the nearest lit one round it that the hit sees; Pocket if it sees none (a closed
    // pocket narrower than a texel, such as a window's sill between its panes: Cycles sees it
    // black, and the texels round it hold the light of the open spaces beyond its walls).
    size_t landedTexel(const Gathered& light, const Hit& hit, Vec3 dir, uint64_t& count) const;
    // A texel whose sample square a wall cuts: its middle, lifted as the light's rays are. Lifted as
    // the wall probes are (0.05), a ground texel under a floor plate lying 0.03 over the ground (the
    // IFC house's) had its middle above the plate, inside the house, and its samples outside beyond
    // the wall.
    Vec3 splitMiddle(const Footprint& footprint) const {
        const SurfacePoint middle = footprint.middle();
        return middle.position + middle.geometric * rayOffset_;
    }
    // Whether a sample point of such a texel is beyond the wall, seen from the middle's side of it:
    // the first surface on the way from the middle is met from its front. The point is then in
    // another open space (or inside a solid) and takes none of the texel's light, so no light of the
    // far side reaches a floor inside a room along the foot of its walls. A middle that meets a
    // surface's back first is itself inside a solid (under a closed house standing on the ground):
    // each of its points takes what it sees, as Cycles' spread samples do.
    bool beyondWall(Vec3 middle, const SurfacePoint& point, uint64_t& count) const;
    // Whether a face lies on each of `count` points (see coverage_), blocked[i] for point(i); the
    // other buffers are the probes' own.
    template <typename PointAt>
    void probeCovered(size_t count, PointAt point, std::vector<Vec3>& origins, std::vector<Vec3>& dirs,
                      std::vector<uint32_t>& own, uint8_t* blocked) const {
        origins.resize(count), dirs.resize(count), own.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const SurfacePoint& at = point(i);
            // A point on its triangle's edge (a chart's border texels have many, within rounding)
            // would meet the neighbour across it and count as covered: its probe leaves from a
            // little inside, past the rounding of the point's coordinates.
            const SurfaceTriangle& t = surfaces_.triangles[static_cast<size_t>(at.triangle)];
            const Vec3 toMiddle = (t.position[0] + t.position[1] + t.position[2]) * (1.0f / 3) - at.position;
            const float far = std::max({std::fabs(at.position.x), std::fabs(at.position.y), std::fabs(at.position.z), 1.0f});
            const float distance = length(toMiddle);
            const Vec3 inside = distance > 0 ? at.position + toMiddle * (std::min(distance, EdgeNudge * far) / distance) : at.position;
            origins[i] = inside - at.geometric * (0.1f * rayOffset_);
            dirs[i] = at.geometric;
            own[i] = static_cast<uint32_t>(at.triangle);
        }
        tracer_.occludedBesidesTogether(origins.data(), dirs.data(), own.data(), count, 1.1f * rayOffset_,
                                        (0.1f - SameFacingMargin) * rayOffset_, blocked);
    }
    // For a gather ray's hit on the front of a surface that faces the sun: a ray from the hit
    // towards a point of the sun's disc (the r-th of an R2 run from the texel's own start), and what
    // the hit reflects back along the gather ray if it gets through.
    void aimFromHit(const Hit& hit, size_t r, Vec2 start, Vec3 tangent, Vec3 bitangent,
                    std::vector<Vec3>& origins, std::vector<Vec3>& dirs, std::vector<Vec3>& brings) const;

    const Surfaces& surfaces_;
    const RayTracer& tracer_;
    const Atlas& atlas_;
    const LightSettings& settings_;
    Vec3 sun_;
    int sunSamples_, sunRefined_, samples_;  // sun rays a texel first, a texel across a shadow's edge; gather rays
    double directShare_;  // the direct pass's share of the rays, for progress
    float rayOffset_;     // the light's rays' origins off their surface, world units
    // How far a shadow ray towards the sun or a light leaves `point` (ShadowOffsetShare).
    float shadowOffset(Vec3 point) const {
        return std::max(ShadowOffsetShare * rayOffset_,
                        ShadowOffsetFloor * std::max({std::fabs(point.x), std::fabs(point.y), std::fabs(point.z)}));
    }
    // A face lies on the surface at a sample point, or in front of it nearer than the rays' origins:
    // another solid resting on it, a wall back to back with it, a coincident copy. No light reaches
    // there; the rays would start past that face and miss it. The probe across the surface starts a
    // tenth of the offset behind it, for a face on it whose rounding puts it just behind; a face
    // further behind (the other side of a two-sided surface, 0.01 away) takes no light from it.
    std::vector<std::unique_ptr<ChartCoverage>> coverage_;  // per chart
    // What a gather ray needs of the triangle it lands on, packed small: the landings are read
    // at random by every ray.
    struct Landing {
        Vec3 outward;
        Vec2 corner[3];          // in atlas texels
        int x0, y0, x1, y1;      // the chart's texels, inclusive
        int chart;               // which (its box may hold another chart's texels in a hollow)
        bool emits;
    };
    std::vector<Landing> landings_;      // per triangle
    std::vector<uint8_t> smooth_;       // per triangle, whether its corners' normals differ
    // Where a ray towards `dir` leaves a smooth-shaded triangle: lifted from its flat facet
    // towards the curved surface its corners' normals describe (each corner's tangent plane,
    // weighted by the barycentrics, as Hanika's shadow-terminator fix does), in full where the
    // facet and the shading normal disagree about the ray, faded out within a cosine of 0.1 of that
    // (as Cycles' geometry offset of 0.1 does). Without it, a facet facing away from the sun
    // whose shading normal faces it shadows itself in stair-steps along the terminator. Returns
    // that point plus `offset` (the ray's offset off its surface), or the facet's point plus it
    // where a surface lies between the two.
    Vec3 leaving(const SurfacePoint& point, Vec3 dir, Vec3 offset, uint64_t& count) const;
    Vec3 skyAbove_, horizon_;  // pi x skyRadiance: above the horizon per unit of (0.7 + 0.6 y), below it
    std::vector<ChartRow> rows_;
    // Per gather ray k: the Sobol point's first coordinate and the cosine and sine of its angle,
    // which a texel's shift turns by one rotation instead of a sine and cosine a ray.
    struct Direction {
        float u1, cosine, sine;
    };
    std::vector<Direction> directions_;
};

LightPasses::LightPasses(const Surfaces& surfaces, const RayTracer& tracer, const Atlas& atlas,
                         const LightSettings& settings)
    : surfaces_(surfaces), tracer_(tracer), atlas_(atlas), settings_(settings),
      sun_(sunDirection(settings.sunAzimuth, settings.sunElevation)),
      sunSamples_(std::max(settings.samples / 8, 1)),
      sunRefined_(std::max(settings.samples, sunSamples_)),
      samples_(std::max(1, settings.samples)),
      directShare_(static_cast<double>(sunSamples_) / (sunSamples_ + samples_)) {
    std::vector<std::vector<int>> byChart(atlas.charts.size());
    for (size_t i = 0; i < surfaces.triangles.size(); ++i)
        if (surfaces.triangles[i].chart >= 0) byChart[static_cast<size_t>(surfaces.triangles[i].chart)].push_back(static_cast<int>(i));
    Vec3 low{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    Vec3 high = -low;
    // The scene's size leaves out triangles their chart presses to a sixteenth of their area or
    // less: ground far out, reaching to the horizon.
    bool any = false;
    for (const SurfaceTriangle& triangle : surfaces.triangles) {
        const float world = length(cross(triangle.position[1] - triangle.position[0], triangle.position[2] - triangle.position[0]));
        const float chart = std::abs(cross(triangle.chartUv[1] - triangle.chartUv[0], triangle.chartUv[2] - triangle.chartUv[0]));
        if (chart * FarSqueeze < world) continue;
        any = true;
        for (const Vec3& corner : triangle.position)
            low = {std::min(low.x, corner.x), std::min(low.y, corner.y), std::min(low.z, corner.z)},
            high = {std::max(high.x, corner.x), std::max(high.y, corner.y), std::max(high.z, corner.z)};
    }
    const Vec3 extent = any ? high - low : Vec3{1, 1, 1};
    rayOffset_ = OffsetScale * std::max({extent.x, extent.y, extent.z, 1.0f});
    skyAbove_ = settings.skyIrradiance * (1 / SkyNorm);
    horizon_ = skyRadiance(settings, {0, -1, 0}) * Pi;
    landings_.reserve(surfaces.triangles.size());
    for (const SurfaceTriangle& triangle : surfaces.triangles) {
        const SurfaceMaterial& material = surfaces.materials[static_cast<size_t>(triangle.material)];
        // A triangle no eye can see has no chart (unseen.h): what lands on it sees black.
        static const Chart none;
        const Chart& chart = triangle.chart >= 0 ? atlas.charts[static_cast<size_t>(triangle.chart)] : none;
        const Vec3 emission = material.emission;
        landings_.push_back({outwardNormal(triangle),
                             {chart.texel(triangle.chartUv[0]), chart.texel(triangle.chartUv[1]), chart.texel(triangle.chartUv[2])},
                             chart.x, chart.y, chart.x + chart.w - 1, chart.y + chart.h - 1, triangle.chart,
                             emission.x > 0 || emission.y > 0 || emission.z > 0});
        smooth_.push_back(length(triangle.normal[0] - triangle.normal[1]) > 1e-6f ||
                          length(triangle.normal[0] - triangle.normal[2]) > 1e-6f);
    }
    coverage_.resize(atlas.charts.size());
    parallelFor(atlas.charts.size(), settings.threads, [&](size_t c) {
        coverage_[c] = std::make_unique<ChartCoverage>(surfaces, atlas, byChart[c], static_cast<int>(c));
    });
    for (size_t c = 0; c < atlas.charts.size(); ++c)
        for (int y = 0; y < atlas.charts[c].h; ++y) rows_.push_back({static_cast<int>(c), atlas.charts[c].y + y});
    for (int k = 0; k < samples_; ++k) {
        const float phi = 2 * Pi * sobolSecond(static_cast<uint32_t>(k));
        directions_.push_back({radicalInverse(static_cast<uint32_t>(k)), std::cos(phi), std::sin(phi)});
    }
}

std::function<void(double)> LightPasses::progressBetween(double from, double to) const {
    if (!settings_.progress) return {};
    return [this, from, to](double done) { settings_.progress(from + (to - from) * done); };
}

Vec3 LightPasses::lightsAt(const SurfacePoint& point, uint64_t& count, uint32_t& through, uint32_t& blocked) const {
    Vec3 sum;
    for (size_t i = 0; i < surfaces_.lights.size(); ++i) {
        const SurfaceLight& light = surfaces_.lights[i];
        const uint32_t bit = 1u << std::min<size_t>(i, 31);
        Vec3 toLight;
        float far = std::numeric_limits<float>::infinity(), falloff = 1;
        if (light.kind == LightKind::Directional) {
            toLight = normalize(-light.direction);
        } else {
            Vec3 offset = light.position - point.position;
            const float distance2 = std::max(dot(offset, offset), 1e-8f);
            far = std::sqrt(distance2);
            toLight = offset * (1.0f / far);
            far -= shadowOffset(point.position);
            falloff = 1.0f / distance2;
            if (light.kind == LightKind::Spot) {
                const float cosAngle = dot(-toLight, normalize(light.direction));
                // Blender's spot: the point's intensity times the cosine from the axis, faded in over
                // the cone's edge.
                falloff *= std::max(cosAngle, 0.0f) * smoothstep(std::cos(light.outerCone), std::cos(light.innerCone), cosAngle);
            }
        }
        const float cosine = dot(point.normal, toLight);
        // As the sun's rays: from the curved surface of a smooth triangle, even where its facet
        // faces away from the light (passing over the facet).
        const bool away = dot(point.geometric, toLight) <= 0;
        if (cosine <= 0 || falloff <= 0 || (away && !smooth_[static_cast<size_t>(point.triangle)])) continue;
        ++count;
        const Vec3 origin = leaving(point, toLight, (away ? point.normal : point.geometric) * shadowOffset(point.position), count);
        const bool shadowed = far <= 0 || (away ? tracer_.occludedBesides(origin, toLight, far, static_cast<size_t>(point.triangle))
                                                : tracer_.occluded(origin, toLight, far));
        if (shadowed) {
            blocked |= bit;
            continue;
        }
        through |= bit;
        sum += light.intensity * (cosine * falloff);
    }
    return sum;
}

Vec3 LightPasses::leaving(const SurfacePoint& point, Vec3 dir, Vec3 offset, uint64_t& count) const {
    if (!smooth_[static_cast<size_t>(point.triangle)]) return point.position + offset;
    constexpr float Cutoff = 0.1f;
    const float shading = dot(point.normal, dir), facet = dot(point.geometric, dir);
    const float amount = std::clamp(shading < Cutoff ? 2 - (facet + shading) / Cutoff : 1 - facet / Cutoff, 0.0f, 1.0f);
    if (amount <= 0) return point.position + offset;
    const SurfaceTriangle& t = surfaces_.triangles[static_cast<size_t>(point.triangle)];
    // Barycentrics of the point in its triangle.
    const Vec3 e1 = t.position[1] - t.position[0], e2 = t.position[2] - t.position[0], d = point.position - t.position[0];
    const float a = dot(e1, e1), b = dot(e1, e2), c = dot(e2, e2), det = a * c - b * b;
    if (!(det > 0)) return point.position + offset;
    const float u = (c * dot(d, e1) - b * dot(d, e2)) / det, v = (a * dot(d, e2) - b * dot(d, e1)) / det;
    const float weights[3] = {1 - u - v, u, v};
    // The shading normals on the side the point's normal is on (a two-sided texel's back flips them).
    const float side = dot(point.geometric, outwardNormalOf(point.triangle)) < 0 ? -1.0f : 1.0f;
    Vec3 curved;
    for (int k = 0; k < 3; ++k) {
        const Vec3 n = normalize(t.normal[k]) * side;
        curved += (point.position - n * std::min(0.0f, dot(point.position - t.position[k], n))) * weights[k];
    }
    // Not through a surface: under a convex face a hair over another (the duck's underside, 0.04 to
    // 2 over the ground) the lift and the offset took grazing rays' origins below the ground, to see
    // the sky below the horizon.
    const Vec3 lifted = point.position + (curved - point.position) * amount + offset;
    const Vec3 way = lifted - point.position;
    const float far = length(way);
    if (!(far > 0)) return lifted;
    ++count;
    return tracer_.occludedBesides(point.position, way * (1.0f / far), far, static_cast<size_t>(point.triangle))
               ? point.position + offset
               : lifted;
}

uint8_t LightPasses::walls(const Footprint& footprint, uint64_t& count) const {
    const SurfacePoint middle = footprint.sample(0.5f, 0.5f);
    int piece = 0;
    for (size_t i = 0; i < footprint.pieces.size(); ++i)
        if (footprint.pieces[i].triangle == middle.triangle) piece = static_cast<int>(i);
    const Vec3 from = middle.position + middle.geometric * SurfaceOffset;
    const Vec2 centre{static_cast<float>(footprint.x) + 0.5f, static_cast<float>(footprint.y) + 0.5f};
    const Vec2 steps[4] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    const uint8_t bits[4] = {WallLeft, WallRight, WallDown, WallUp};
    auto hidden = [&](Vec2 at) {
        const SurfacePoint point = footprint.at(piece, at);
        const Vec3 offset = point.position + point.geometric * SurfaceOffset - from;
        const float distance = length(offset);
        if (distance < 1e-6f) return false;
        ++count;
        return tracer_.occluded(from, offset * (1.0f / distance), distance);
    };
    uint8_t found = 0;
    // The neighbours' middles on this texel's plane.
    for (int i = 0; i < 4; ++i)
        if (hidden(centre + steps[i])) found |= bits[i];
    // The corners of the square this texel's samples come from: if a wall cuts it, the texel
    // holds some of each side and is no guide to its neighbours, nor they to it. A wall that cuts
    // the square also stands between the middle and some neighbour's, so only texels with a wall
    // round them look.
    const float reach = 0.48f * footprint.side;
    if (found)
        for (Vec2 corner : {Vec2{-reach, -reach}, Vec2{reach, -reach}, Vec2{-reach, reach}, Vec2{reach, reach}})
            if (!(found & WallSplit) && hidden(centre + corner)) found |= WallSplit;
    return found;
}

bool LightPasses::beyondWall(Vec3 middle, const SurfacePoint& point, uint64_t& count) const {
    const Vec3 offset = point.position + point.geometric * rayOffset_ - middle;
    const float distance = length(offset);
    if (distance < 1e-6f) return false;
    ++count;
    const Vec3 way = offset * (1.0f / distance);
    const std::optional<Hit> wall = tracer_.intersect(middle, way);
    return wall && wall->distance < distance && dot(way, landings_[wall->triangle].outward) < 0;
}

size_t LightPasses::landedTexel(const Gathered& light, const Hit& hit, Vec3 dir, uint64_t& count) const {
    const Landing& target = landings_[hit.triangle];
    const float w = 1 - hit.u - hit.v;
    const Vec2 at = target.corner[0] * w + target.corner[1] * hit.u + target.corner[2] * hit.v;
    const int hx = std::clamp(static_cast<int>(at.x), target.x0, target.x1);
    const int hy = std::clamp(static_cast<int>(at.y), target.y0, target.y1);
    const size_t under = indexOf(hx, hy);
    // A texel with no wall between its middle and its neighbours' has none across its square.
    if (!light.lit[under] || !light.walls[under]) return under;
    // Texel middles on the hit triangle's plane (from its atlas corners), and the hit, lifted off
    // the side the ray met as the passes lift their own origins.
    const SurfaceTriangle& triangle = surfaces_.triangles[hit.triangle];
    const Vec2 e1 = target.corner[1] - target.corner[0], e2 = target.corner[2] - target.corner[0];
    const float determinant = e1.x * e2.y - e1.y * e2.x;
    if (std::abs(determinant) < 1e-12f) return under;
    const Vec3 lift = target.outward * (dot(dir, target.outward) < 0 ? SurfaceOffset : -SurfaceOffset);
    auto middleOf = [&](int x, int y) {
        const Vec2 d = Vec2{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f} - target.corner[0];
        const float u = (d.x * e2.y - d.y * e2.x) / determinant, v = (e1.x * d.y - e1.y * d.x) / determinant;
        return triangle.position[0] * (1 - u - v) + triangle.position[1] * u + triangle.position[2] * v + lift;
    };
    const Vec3 from = triangle.position[0] * w + triangle.position[1] * hit.u + triangle.position[2] * hit.v + lift;
    auto seen = [&](int x, int y) {
        const Vec3 offset = middleOf(x, y) - from;
        const float distance = length(offset);
        if (distance < 1e-6f) return true;
        ++count;
        return !tracer_.occluded(from, offset * (1.0f / distance), distance);
    };
    // Whether the first surface on the way from `a` to `b` is met from its front (true), from the
    // back of a one-sided one (false, `a` is inside a solid), or none is in the way (nullopt).
    auto frontBetween = [&](Vec3 a, Vec3 b) -> std::optional<bool> {
        const Vec3 offset = b - a;
        const float distance = length(offset);
        if (distance < 1e-6f) return std::nullopt;
        const Vec3 way = offset * (1.0f / distance);
        ++count;
        const std::optional<Hit> blocker = tracer_.intersect(a, way);
        if (!blocker || blocker->distance >= distance) return std::nullopt;
        const Landing& wall = landings_[blocker->triangle];
        return dot(way, wall.outward) < 0;
    };
    // A wall met from the front on the way from the hit walls the hit off from that texel's
    // middle, whether the middle is in another open space or inside the wall itself (whose texel's
    // samples see both sides of it). A hit inside a solid (under a wall standing on the chart, whose
    // samples see black there) has no other side's light to bring.
    const Vec3 middle = middleOf(hx, hy);
    const std::optional<bool> fromHit = frontBetween(from, middle);
    if (!fromHit || !*fromHit) return under;
    if (!frontBetween(middle, from)) return under;
    // The lit neighbours in the chart, nearest middle first.
    struct Candidate {
        float distance2;
        int x, y;
    };
    Candidate candidates[8];
    int found = 0;
    for (int y = std::max(hy - 1, target.y0); y <= std::min(hy + 1, target.y1); ++y)
        for (int x = std::max(hx - 1, target.x0); x <= std::min(hx + 1, target.x1); ++x) {
            if ((x == hx && y == hy) || !light.lit[indexOf(x, y)] ||
                !atlas_.charts[static_cast<size_t>(target.chart)].owns(x, y))
                continue;
            const Vec2 d = Vec2{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f} - at;
            // Inserted nearest first; equals stay in row order, so every run picks the same.
            int place = found++;
            for (; place > 0 && candidates[place - 1].distance2 > d.x * d.x + d.y * d.y; --place)
                candidates[place] = candidates[place - 1];
            candidates[place] = {d.x * d.x + d.y * d.y, x, y};
        }
    for (int i = 0; i < found; ++i)
        if (seen(candidates[i].x, candidates[i].y)) return indexOf(candidates[i].x, candidates[i].y);
    return Pocket;
}


void LightPasses::aimFromHit(const Hit& hit, size_t r, Vec2 start, Vec3 tangent, Vec3 bitangent,
                             std::vector<Vec3>& origins, std::vector<Vec3>& dirs, std::vector<Vec3>& brings) const {
    const SurfacePoint point = pointOn(surfaces_, static_cast<int>(hit.triangle), hit.u, hit.v);
    const float cosine = dot(point.normal, sun_);
    if (cosine <= 0 || dot(point.geometric, sun_) <= 0) return;
    const float kf = static_cast<float>(r);
    const float u = start.x + 0.7548776662f * kf, v = start.y + 0.5698402910f * kf;
    const Vec2 disc = concentricDisc(u - std::floor(u), v - std::floor(v));
    const SurfaceMaterial& material = surfaces_.materials[static_cast<size_t>(surfaces_.triangles[hit.triangle].material)];
    origins.push_back(point.position + point.geometric * shadowOffset(point.position));
    dirs.push_back(normalize(sun_ + (tangent * disc.x + bitangent * disc.y) * settings_.sunRadius));
    brings.push_back(material.albedo * settings_.sunIrradiance * cosine);
}

void LightPasses::castDirectRays(Gathered& light) const {
    // How each texel's first sun rays went (FirstRays), for the refinement, which looks at the
    // neighbours in the rows above and below as well as in its own: so all rows cast their first rays
    // before any refines.
    TexelBuffer<uint8_t> first(light.lit.size());
    // The same for the lights' shadow rays: Mixed where one light's rays disagree (never touched
    // without lights).
    TexelBuffer<uint8_t> lampFirst(light.lit.size());
    auto rowJob = [&](size_t job, uint64_t& count, bool refining) {
        const int c = rows_[job].chart;
        const Chart& chart = atlas_.charts[static_cast<size_t>(c)];
        const ChartCoverage& coverage = *coverage_[static_cast<size_t>(c)];
        const int y = rows_[job].y;
        Footprint footprint;
        Vec3 tangent, bitangent;
        basis(sun_, tangent, bitangent);
        // A sample point of a texel, with what it takes to aim its sun ray.
        struct Sample {
            SurfacePoint point;
            int column, k;  // x - chart.x, the ray's number in the texel
            float discU, discV;
        };
        struct SunRay {
            int column;  // x - chart.x
            float cosine;
            int past;    // a smooth triangle whose facet faces away from the ray, which it passes over; or -1
        };
        std::vector<Sample> samples;
        std::vector<SunRay> sunRays;
        std::vector<Vec3> origins, dirs;
        std::vector<uint32_t> own;
        std::vector<uint8_t> blocked, beyond;
        // Per texel of the row: the sun's light so far, and how many rays went and got through.
        const size_t width = static_cast<size_t>(chart.w);
        std::vector<Vec3> sunSum(width), lampSum(width);
        std::vector<int> cast(width), through(width), taken(width), hidden(width);
        std::vector<uint32_t> lampThrough(width), lampBlocked(width);
        // A texel whose sample square a wall cuts: its middle (splitMiddle). Its samples beyond the
        // wall (beyondWall) take no sun, so that a texel whose middle is inside a room takes none from
        // outside it; their gather rays are left out too. They do not count as covered: the
        // texel's light is over all its square, as Cycles' bake has it.
        std::vector<Vec3> splitFrom(width);
        std::vector<uint8_t> split(width);
        auto wrap = [](float u) { return u >= 1 ? u - 1 : u; };
        // Ray k of a texel: a shifted Sobol point over the footprint and an R2 point over the sun's
        // disc, both progressive, so the first rays and all of them are each spread evenly.
        auto placeSamples = [&](int x, int first, int last) {
            const int column = x - chart.x;
            RandomStream random(settings_.seed, indexOf(x, y));
            const float shiftU = random.uniform(), shiftV = random.uniform();
            const float discU = random.uniform(), discV = random.uniform();
            for (int k = first; k < last; ++k) {
                const float u1 = wrap(radicalInverse(static_cast<uint32_t>(k)) + shiftU);
                const float u2 = wrap(sobolSecond(static_cast<uint32_t>(k)) + shiftV);
                const float kf = static_cast<float>(k);
                samples.push_back({footprint.sample(std::min(u1, 0.999999f), std::min(u2, 0.999999f)), column, k,
                                   discU + 0.7548776662f * kf - std::floor(discU + 0.7548776662f * kf),
                                   discV + 0.5698402910f * kf - std::floor(discV + 0.5698402910f * kf)});
            }
            taken[static_cast<size_t>(column)] = last;
        };
        // Whether a face lies on each sample's surface (see covered()), for the row's samples at once.
        auto probeSamples = [&]() {
            blocked.resize(samples.size());
            probeCovered(samples.size(), [&](size_t i) -> const SurfacePoint& { return samples[i].point; }, origins, dirs,
                         own, blocked.data());
            count += samples.size();
            beyond.assign(samples.size(), 0);
            for (size_t i = 0; i < samples.size(); ++i) {
                const size_t column = static_cast<size_t>(samples[i].column);
                if (!blocked[i] && split[column]) beyond[i] = beyondWall(splitFrom[column], samples[i].point, count);
            }
        };
        // The lights' shadow rays from the row's samples that no face covers, added up per texel.
        auto castLampRays = [&]() {
            if (surfaces_.lights.empty()) return;
            for (size_t i = 0; i < samples.size(); ++i)
                if (!blocked[i] && !beyond[i]) {
                    const size_t column = static_cast<size_t>(samples[i].column);
                    lampSum[column] += lightsAt(samples[i].point, count, lampThrough[column], lampBlocked[column]);
                }
        };
        auto aimSunRays = [&]() {
            origins.clear(), dirs.clear();
            for (size_t i = 0; i < samples.size(); ++i) {
                const Sample& sample = samples[i];
                const SurfacePoint& point = sample.point;
                if (blocked[i]) {
                    ++hidden[static_cast<size_t>(sample.column)];
                    continue;
                }
                if (beyond[i]) continue;
                const float cosSun = dot(point.normal, sun_);
                // A smooth triangle's facet may face away from the sun where its shading normal does
                // not: near the terminator of a low-polygon sphere. Its ray leaves from the curved
                // surface over the facet, passing over the facet itself.
                const bool away = dot(point.geometric, sun_) <= 0;
                if (cosSun <= 0 || (away && !smooth_[static_cast<size_t>(point.triangle)])) continue;
                const Vec2 disc = concentricDisc(sample.discU, sample.discV);
                sunRays.push_back({sample.column, cosSun, away ? point.triangle : -1});
                const Vec3 dir = normalize(sun_ + (tangent * disc.x + bitangent * disc.y) * settings_.sunRadius);
                origins.push_back(leaving(point, dir, (away ? point.normal : point.geometric) * shadowOffset(point.position), count));
                dirs.push_back(dir);
            }
        };
        auto traceSunRays = [&]() {
            blocked.resize(sunRays.size());
            tracer_.occludedTogether(origins.data(), dirs.data(), sunRays.size(), blocked.data());
            count += sunRays.size();
            for (size_t r = 0; r < sunRays.size(); ++r) {
                const size_t column = static_cast<size_t>(sunRays[r].column);
                ++cast[column];
                if (sunRays[r].past >= 0)
                    blocked[r] = tracer_.occludedBesides(origins[r], dirs[r], std::numeric_limits<float>::infinity(),
                                                         static_cast<size_t>(sunRays[r].past));
                if (blocked[r]) continue;
                ++through[column];
                sunSum[column] += settings_.sunIrradiance * sunRays[r].cosine;
            }
            sunRays.clear(), origins.clear(), dirs.clear();
        };
        for (int x = chart.x; x < chart.x + chart.w && !refining; ++x) {
            const size_t texel = indexOf(x, y);
            if (!texelFootprint(coverage, x, y, footprint)) continue;
            light.lit[texel] = 1;
            // The square samples come from, in chart units, against the never-seen parts.
            const Vec2 middle = chart.local(x, y);
            const float halfU = 0.5f * Footprint::SampleSpread / chart.du, halfV = 0.5f * Footprint::SampleSpread / chart.dv;
            for (const Rect2& rect : surfaces_.charts[static_cast<size_t>(c)].unlit)
                if (middle.x + halfU > rect.u0 && middle.x - halfU < rect.u1 && middle.y + halfV > rect.v0 &&
                    middle.y - halfV < rect.v1)
                    light.nearUnseen[texel] = 1;
            light.walls[texel] = walls(footprint, count);
            split[static_cast<size_t>(x - chart.x)] = (light.walls[texel] & WallSplit) != 0;
            if (light.walls[texel] & WallSplit) splitFrom[static_cast<size_t>(x - chart.x)] = splitMiddle(footprint);
            const SurfaceMaterial& material = mainMaterial(footprint);
            light.albedo[texel] = material.albedo;
            light.tint[texel] = material.lightmapTint;
            light.glow[texel] = material.emission * Pi;
            placeSamples(x, 0, sunSamples_);
        }
        if (!refining) {
            // The row's probes and sun rays run side by side: traced together, then added up in order.
            probeSamples();
            // The lights' rays from the first sun rays' points that no face covers.
            castLampRays();
            for (int x = chart.x; x < chart.x + chart.w; ++x) {
                const size_t column = static_cast<size_t>(x - chart.x), texel = indexOf(x, y);
                const uint32_t seen = lampThrough[column], hid = lampBlocked[column];
                if (!light.lit[texel] || !chart.owns(x, y) || (seen | hid) == 0) continue;
                const Vec3 lamp = lampSum[column] * (1.0f / static_cast<float>(sunSamples_));
                light.direct[texel] += lamp;
                light.lamps[texel] = lamp;
                // Some lights seen and others not, each all one way, is no edge.
                lampFirst[texel] = (seen & hid) ? Mixed : !hid ? AllThrough : !seen ? AllBlocked : NoRays;
            }
            aimSunRays();
            for (int x = chart.x; x < chart.x + chart.w; ++x)
                if (chart.owns(x, y)) light.seen[indexOf(x, y)] = 1 - static_cast<float>(hidden[static_cast<size_t>(x - chart.x)]) / static_cast<float>(sunSamples_);
            traceSunRays();
            for (int x = chart.x; x < chart.x + chart.w; ++x) {
                const size_t column = static_cast<size_t>(x - chart.x), texel = indexOf(x, y);
                if (!light.lit[texel] || !chart.owns(x, y)) continue;
                light.direct[texel] += sunSum[column] * (1.0f / static_cast<float>(taken[column]));
                first[texel] = cast[column] == 0 ? NoRays : through[column] == 0 ? AllBlocked
                             : through[column] == cast[column] ? AllThrough : Mixed;
            }
            return;
        }
        // A texel whose first rays disagree has a shadow's edge (or its penumbra) across it, and one
        // all lit beside one all shaded (in its row or the rows above and below) may have the edge
        // clip its square between its rays: each takes the rest of its rays, so the edge comes out as
        // its area sees it.
        auto acrossEdge = [&](const TexelBuffer<uint8_t>& rays, int x, int y) {
            const uint8_t mine = rays[indexOf(x, y)];
            if (mine == NoRays) return false;
            // All one way while a neighbour of the same chart is all the other way: an edge between
            // their sample squares may still clip this one.
            auto opposite = [&](int nx, int ny) {
                if (nx < chart.x || nx >= chart.x + chart.w || ny < chart.y || ny >= chart.y + chart.h || !chart.owns(nx, ny))
                    return false;
                const uint8_t theirs = rays[indexOf(nx, ny)];
                return (mine == AllBlocked && theirs == AllThrough) || (mine == AllThrough && theirs == AllBlocked);
            };
            return mine == Mixed || opposite(x - 1, y) || opposite(x + 1, y) || opposite(x, y - 1) || opposite(x, y + 1);
        };
        samples.clear();
        std::vector<uint8_t> refined(width);
        for (int x = chart.x; x < chart.x + chart.w; ++x) {
            const size_t column = static_cast<size_t>(x - chart.x), texel = indexOf(x, y);
            if (!light.lit[texel] || !chart.owns(x, y)) continue;
            // The lights' hard shadows have edges as the sun's do: a texel takes the rest of its rays
            // for either.
            if (!acrossEdge(first, x, y) && !acrossEdge(lampFirst, x, y)) continue;
            texelFootprint(coverage, x, y, footprint);
            split[column] = (light.walls[texel] & WallSplit) != 0;
            if (split[column]) splitFrom[column] = splitMiddle(footprint);
            placeSamples(x, sunSamples_, sunRefined_);
            refined[column] = 1;
        }
        if (samples.empty()) return;
        probeSamples();
        castLampRays();
        aimSunRays();
        traceSunRays();
        for (int x = chart.x; x < chart.x + chart.w; ++x) {
            const size_t column = static_cast<size_t>(x - chart.x), texel = indexOf(x, y);
            if (!refined[column]) continue;
            // The first rays' means, weighed in with the rest.
            const Vec3 firstSun = light.direct[texel] - light.lamps[texel];
            if (!surfaces_.lights.empty())
                light.lamps[texel] = (light.lamps[texel] * static_cast<float>(sunSamples_) + lampSum[column]) *
                                     (1.0f / static_cast<float>(sunRefined_));
            light.direct[texel] = light.lamps[texel] +
                (firstSun * static_cast<float>(sunSamples_) + sunSum[column]) * (1.0f / static_cast<float>(sunRefined_));
        }
    };
    castRays(rows_.size(), settings_.threads, [&](size_t job, uint64_t& count) { rowJob(job, count, false); },
             light.rays, progressBetween(0, 0.75 * directShare_));
    if (sunRefined_ > sunSamples_)
        castRays(rows_.size(), settings_.threads, [&](size_t job, uint64_t& count) { rowJob(job, count, true); },
                 light.rays, progressBetween(0.75 * directShare_, directShare_));
}

void LightPasses::castGatherRays(Gathered& light) const {
    const int kept = light.keptPerTexel;
    castRays(rows_.size(), settings_.threads, [&](size_t job, uint64_t& count) {
        const int c = rows_[job].chart;
        const Chart& chart = atlas_.charts[static_cast<size_t>(c)];
        const ChartCoverage& coverage = *coverage_[static_cast<size_t>(c)];
        const int y = rows_[job].y;
        Footprint footprint;
        std::vector<Vec3> origins(static_cast<size_t>(samples_)), dirs(static_cast<size_t>(samples_));
        std::vector<std::optional<Hit>> hits(static_cast<size_t>(samples_));
        std::vector<int> ray(static_cast<size_t>(samples_));  // which of the texel's rays
        // A texel that faces lying on it cover in part: its rays' points, and whether one covers each.
        std::vector<SurfacePoint> points(static_cast<size_t>(samples_));
        std::vector<Vec3> probeOrigins, probeDirs;
        std::vector<uint32_t> probeOwn;
        std::vector<uint8_t> covered(static_cast<size_t>(samples_));
        // Rays towards the sun from the sunlit hits, and what each brings if it gets through.
        std::vector<Vec3> sunOrigins, sunDirs, sunBrings;
        std::vector<uint8_t> sunBlocked;
        Vec3 sunTangent, sunBitangent;
        basis(sun_, sunTangent, sunBitangent);
        const bool bounces = settings_.bounces > 0;
        for (int x = chart.x; x < chart.x + chart.w; ++x) {
            const size_t texel = indexOf(x, y);
            if (!light.lit[texel] || !chart.owns(x, y)) continue;
            uint32_t* keptHits = light.hits.data() + light.litIndex[texel] * static_cast<size_t>(kept);
            // A texel that a face lying on it covers whole sees nothing and brings nothing back.
            if (light.seen[texel] == 0) {
                std::fill(keptHits, keptHits + kept, BlackHit);
                continue;
            }
            texelFootprint(coverage, x, y, footprint);
            // A shifted Sobol set per texel for the directions: stratified, yet each texel has its
            // own pattern so the noise does not line up.
            RandomStream random(settings_.seed ^ 0x5bd1e995u, texel);
            const float shift1 = random.uniform(), turn = 2 * Pi * random.uniform();
            const float turnCos = std::cos(turn), turnSin = std::sin(turn);
            float originU = random.uniform(), originV = random.uniform();
            const Vec2 sunStart{random.uniform(), random.uniform()};
            const bool split = (light.walls[texel] & WallSplit) != 0, partly = light.seen[texel] < 1;
            const Vec3 middle = split ? splitMiddle(footprint) : Vec3{};
            Vec3 sum, frameNormal, tangent, bitangent;
            // The texel's rays first, then all of them traced at once.
            size_t traced = 0;
            for (int k = 0; k < samples_; ++k) {
                // Origins step through the footprint on the R2 lattice from their own shift, apart
                // from the directions' pattern.
                originU += 0.7548776662f, originV += 0.5698402910f;
                if (originU >= 1) originU -= 1;
                if (originV >= 1) originV -= 1;
                const SurfacePoint point = footprint.sample(originU, originV);
                const Direction& pattern = directions_[static_cast<size_t>(k)];
                float u1 = pattern.u1 + shift1;
                if (u1 >= 1) u1 -= 1;
                const float cosPhi = pattern.cosine * turnCos - pattern.sine * turnSin;
                const float sinPhi = pattern.sine * turnCos + pattern.cosine * turnSin;
                // Most texels are flat: their frame is worked out once.
                if (point.normal.x != frameNormal.x || point.normal.y != frameNormal.y || point.normal.z != frameNormal.z) {
                    frameNormal = point.normal;
                    basis(point.normal, tangent, bitangent);
                }
                const float radius = std::sqrt(u1);
                const Vec3 dir = tangent * (radius * cosPhi) + bitangent * (radius * sinPhi) +
                                 point.normal * std::sqrt(std::max(0.0f, 1 - u1));
                // A ray that would start into its own surface, or from beyond a wall across the
                // texel's square, brings nothing.
                if (dot(dir, point.geometric) > 0 && !(split && beyondWall(middle, point, count))) {
                    origins[traced] = leaving(point, dir, point.geometric * rayOffset_, count);
                    dirs[traced] = dir;
                    if (partly) points[traced] = point;
                    ray[traced++] = k;
                } else if (k < kept) {
                    keptHits[k] = BlackHit;
                }
            }
            // A ray from under a face lying on the texel would start past that face: it brings
            // nothing. (Scaling the whole by the uncovered share instead counts twice the dark of
            // rays that start inside a solid resting on it and see its back.)
            if (partly) {
                probeCovered(traced, [&](size_t r) -> const SurfacePoint& { return points[r]; }, probeOrigins, probeDirs,
                             probeOwn, covered.data());
                count += traced;
                size_t open = 0;
                for (size_t r = 0; r < traced; ++r) {
                    if (covered[r]) {
                        if (ray[r] < kept) keptHits[ray[r]] = BlackHit;
                        continue;
                    }
                    origins[open] = origins[r], dirs[open] = dirs[r], ray[open++] = ray[r];
                }
                traced = open;
            }
            count += traced;
            tracer_.intersect(origins.data(), dirs.data(), traced, hits.data());
            for (size_t r = 0; r < traced; ++r) {
                const std::optional<Hit>& hit = hits[r];
                const Vec3 dir = dirs[r];
                uint32_t landed = BlackHit;
                if (!hit) {
                    sum += dir.y >= 0 ? skyAbove_ * (SkyConstant + SkySlope * dir.y) : horizon_;
                    landed = SkyHit;
                } else {
                    const Landing& target = landings_[hit->triangle];
                    // The back of a surface is inside a solid: black. (A surface seen from both
                    // sides comes as two triangles a hair apart, one a side.)
                    if (dot(dir, target.outward) < 0 && target.chart >= 0) {
                        if (bounces) aimFromHit(*hit, r, sunStart, sunTangent, sunBitangent, sunOrigins, sunDirs, sunBrings);
                        if (target.emits)
                            sum += surfaces_.materials[static_cast<size_t>(surfaces_.triangles[hit->triangle].material)].emission * Pi;
                        const size_t texelThere = landedTexel(light, *hit, dir, count);
                        landed = texelThere == Pocket ? BlackHit : static_cast<uint32_t>(texelThere);
                    }
                }
                if (ray[r] < kept) keptHits[ray[r]] = landed;
            }
            light.gathered[texel] = sum * (1.0f / static_cast<float>(samples_));
            if (!sunOrigins.empty()) {
                sunBlocked.resize(sunOrigins.size());
                tracer_.occludedTogether(sunOrigins.data(), sunDirs.data(), sunOrigins.size(), sunBlocked.data());
                count += sunOrigins.size();
                Vec3 reflected;
                for (size_t i = 0; i < sunOrigins.size(); ++i)
                    if (!sunBlocked[i]) reflected += sunBrings[i];
                light.sunBounce[texel] = reflected * (1.0f / static_cast<float>(samples_));
                sunOrigins.clear(), sunDirs.clear(), sunBrings.clear();
            }
        }
    }, light.rays, progressBetween(directShare_, 1));
}

TexelBuffer<Vec3> LightPasses::bounce(const Gathered& light, const TexelBuffer<Vec3>& previous) const {
    // What each texel reflects, in one buffer: the hits read it at random, one load each.
    TexelBuffer<Vec3> reflected(previous.size());
    parallelFor(static_cast<size_t>(atlas_.size), settings_.threads, [&](size_t y) {
        const size_t width = static_cast<size_t>(atlas_.size);
        for (size_t texel = y * width; texel < (y + 1) * width; ++texel) reflected[texel] = light.albedo[texel] * previous[texel];
    });
    TexelBuffer<Vec3> next(previous.size());
    const int kept = light.keptPerTexel;
    parallelFor(rows_.size(), settings_.threads, [&](size_t job) {
        const Chart& chart = atlas_.charts[static_cast<size_t>(rows_[job].chart)];
        const int y = rows_[job].y;
        for (int x = chart.x; x < chart.x + chart.w; ++x) {
            const size_t texel = indexOf(x, y);
            if (!light.lit[texel] || !chart.owns(x, y)) continue;
            const uint32_t* keptHits = light.hits.data() + light.litIndex[texel] * static_cast<size_t>(kept);
            Vec3 sum;
            for (int k = 0; k < kept; ++k)
                if (keptHits[k] < BlackHit) sum += reflected[keptHits[k]];
            next[texel] = sum * (1.0f / static_cast<float>(kept));
        }
    });
    return next;
}

TexelBuffer<Vec3> LightPasses::smooth(const Gathered& light, TexelBuffer<Vec3> image) const {
    // A row's smoothing is short, so jobs take rows a block at a time.
    const size_t rowsPerJob = 64;
    const size_t width = static_cast<size_t>(atlas_.size);
    // What is smoothed is the light of a texel's uncovered part (a face lying on the rest), which
    // each texel then takes for its own uncovered share: a texel under a neighbour's wall stays
    // dark beside one above its roof line, and lends it nothing.
    TexelBuffer<uint8_t> seen(image.size());
    parallelFor(width, settings_.threads, [&](size_t y) {
        for (size_t texel = y * width; texel < (y + 1) * width; ++texel)
            if (light.lit[texel] && light.seen[texel] > 0) {
                image[texel] = image[texel] * (1 / light.seen[texel]);
                seen[texel] = 1;
            }
    });
    for (int pass = 0; pass < IndirectSmoothing + FaintSmoothing; ++pass) {
        const bool faintOnly = pass >= IndirectSmoothing;
        TexelBuffer<Vec3> out(image.size());
        parallelFor((rows_.size() + rowsPerJob - 1) / rowsPerJob, settings_.threads, [&](size_t block) {
            for (size_t job = block * rowsPerJob; job < std::min(rows_.size(), (block + 1) * rowsPerJob); ++job) {
                const Chart& chart = atlas_.charts[static_cast<size_t>(rows_[job].chart)];
                const TexelRect content{chart.x, chart.y, chart.x + chart.w, chart.y + chart.h};
                const int y = rows_[job].y;
                for (int x = chart.x; x < chart.x + chart.w; ++x) {
                    const size_t texel = indexOf(x, y);
                    if (!seen[texel] || !chart.owns(x, y)) continue;
                    const Vec3 value = image[texel];
                    out[texel] = faintOnly && value.x + value.y + value.z > SmoothingStep
                                     ? value
                                     : smoothedAt(image, seen, light.walls, atlas_.size, content, x, y, SmoothingContrast, SmoothingStep);
                }
            }
        });
        image.swap(out);
    }
    parallelFor(width, settings_.threads, [&](size_t y) {
        for (size_t texel = y * width; texel < (y + 1) * width; ++texel)
            if (seen[texel]) image[texel] = image[texel] * light.seen[texel];
    });
    return image;
}

TexelBuffer<Vec3> LightPasses::colour(const Gathered& light, const TexelBuffer<Vec3>& indirect,
                                      TexelBuffer<Vec3>& total) const {
    TexelBuffer<Vec3> colour(light.lit.size());
    // A row's colour is quick, so jobs take rows a block at a time.
    const size_t rowsPerJob = 64;
    parallelFor((rows_.size() + rowsPerJob - 1) / rowsPerJob, settings_.threads, [&](size_t block) {
        for (size_t job = block * rowsPerJob; job < std::min(rows_.size(), (block + 1) * rowsPerJob); ++job) {
            const Chart& chart = atlas_.charts[static_cast<size_t>(rows_[job].chart)];
            const int y = rows_[job].y;
            for (int x = chart.x; x < chart.x + chart.w; ++x) {
                const size_t texel = indexOf(x, y);
                if (!light.lit[texel] || !chart.owns(x, y)) continue;
                total[texel] = light.direct[texel] + indirect[texel];
                const Vec3 exposure = total[texel] * light.tint[texel] + light.glow[texel];
                colour[texel] = {toneCurve(exposure.x), toneCurve(exposure.y), toneCurve(exposure.z)};
            }
        }
    });
    return colour;
}

}  // namespace

Vec3 sunDirection(float azimuthDeg, float elevationDeg) {
    float azimuth = azimuthDeg * Pi / 180.0f, elevation = elevationDeg * Pi / 180.0f;
    return {std::cos(elevation) * std::cos(azimuth), std::sin(elevation), std::cos(elevation) * std::sin(azimuth)};
}

Vec3 skyRadiance(const LightSettings& settings, Vec3 dir) {
    if (dir.y >= 0) return settings.skyIrradiance * ((SkyConstant + SkySlope * dir.y) / (SkyNorm * Pi));
    return settings.horizonAlbedo * openGroundIrradiance(settings) * (1 / Pi);
}

Vec3 openGroundIrradiance(const LightSettings& settings) {
    const float sunHeight = std::max(sunDirection(settings.sunAzimuth, settings.sunElevation).y, 0.0f);
    return settings.sunIrradiance * sunHeight + settings.skyIrradiance;
}

float toneCurve(float exposure) {
    // Linear through the shadows, then a soft shoulder so sunlit faces come
    // close to white without clipping.
    float x = exposure * 0.95f;
    const float knee = 0.8f;
    if (x <= knee) return std::max(x, 0.0f);
    return knee + (1 - knee) * (1 - std::exp(-(x - knee) / (1 - knee)));
}

Vec3 Lightmap::sample(const Chart& chart, Vec2 local) const {
    Vec2 position = chart.texel(local);
    float fx = position.x - 0.5f, fy = position.y - 0.5f;
    int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
    auto texelColour = [&](int x, int y) {
        size_t i = texelIndex(size, std::clamp(x, 0, size - 1), std::clamp(y, 0, size - 1)) * 3;
        return Vec3{rgb[i] / 255.0f, rgb[i + 1] / 255.0f, rgb[i + 2] / 255.0f};
    };
    Vec3 below = texelColour(x0, y0) * (1 - ax) + texelColour(x0 + 1, y0) * ax;
    Vec3 above = texelColour(x0, y0 + 1) * (1 - ax) + texelColour(x0 + 1, y0 + 1) * ax;
    return below * (1 - ay) + above * ay;
}

Lightmap bakeLightmap(const Surfaces& surfaces, const RayTracer& tracer, const Atlas& atlas,
                      const LightSettings& settings) {
    StepTimer timer;
    const LightPasses passes(surfaces, tracer, atlas, settings);
    timer.step("coverage");
    const size_t texels = static_cast<size_t>(atlas.size) * static_cast<size_t>(atlas.size);
    Gathered light(texels);

    // Direct: sun and lights, and which texels take samples.
    passes.castDirectRays(light);
    timer.step("direct rays");

    // Gather: sky and emitters straight away; the landed texels are kept for the bounces.
    const size_t litTexels = static_cast<size_t>(std::count(light.lit.begin(), light.lit.end(), uint8_t{1}));
    const int samples = std::max(1, settings.samples);
    light.keptPerTexel = settings.bounces > 0
        ? static_cast<int>(std::clamp<size_t>(HitBudget / std::max<size_t>(litTexels, 1), 1,
                                              static_cast<size_t>(samples)))
        : 0;
    light.hits.resize(litTexels * static_cast<size_t>(light.keptPerTexel));
    light.litIndex.assign(texels, 0);
    for (size_t i = 0, next = 0; i < texels; ++i)
        if (light.lit[i]) light.litIndex[i] = static_cast<uint32_t>(next++);
    // A ray may land on any texel of a chart, lit or not.
    {
        TexelBuffer<uint8_t> filled = light.lit;
        dilateCharts(light.albedo, filled, atlas, settings.threads);
    }
    passes.castGatherRays(light);
    timer.step("gather rays");

    // Bounces: what reached each texel, reflected off it to wherever its neighbours' rays landed.
    TexelBuffer<Vec3> indirect = light.gathered;
    TexelBuffer<Vec3> layer(texels);
    // The first bounce takes the sun from the hits themselves (sunBounce), the rest from the texels.
    for (size_t i = 0; i < texels; ++i) layer[i] = light.lamps[i] + light.gathered[i];
    for (int b = 0; b < settings.bounces; ++b) {
        TexelBuffer<uint8_t> filled = light.lit;
        dilateCharts(layer, filled, atlas, settings.threads);
        layer = passes.bounce(light, layer);
        if (b == 0)
            for (size_t i = 0; i < texels; ++i) layer[i] += light.sunBounce[i];
        for (size_t i = 0; i < texels; ++i) indirect[i] += layer[i];
    }
    timer.step("bounces");

    // The kept hits and the last bounce are done with.
    TexelBuffer<uint32_t>().swap(light.hits);
    TexelBuffer<Vec3>().swap(layer);

    // Smooth: the indirect light within each chart, in passes of the 3 x 3 filter.
    indirect = passes.smooth(light, std::move(indirect));
    timer.step("smooth");

    // Colour: the direct light and the smoothed indirect, tinted, toned.
    TexelBuffer<Vec3> total(texels);
    TexelBuffer<Vec3> colour = passes.colour(light, indirect, total);
    timer.step("colour");

    // Dilate: each chart's padding, then the free space between charts, so small mip levels stay clean.
    TexelBuffer<uint8_t> filled = light.lit;
    dilateCharts(colour, filled, atlas, settings.threads);
    timer.step("dilate charts");
    dilate(colour, filled, atlas.size, {0, 0, atlas.size, atlas.size});
    timer.step("dilate free space");

    // Quantise: eight bits a channel.
    Lightmap lightmap;
    lightmap.size = atlas.size;
    lightmap.rays = light.rays.load();
    lightmap.litTexels = litTexels;
    lightmap.rgb = quantise(colour, atlas.size, settings.threads);
    lightmap.lit.assign(light.lit.begin(), light.lit.end());
    lightmap.nearUnseen.assign(light.nearUnseen.begin(), light.nearUnseen.end());
    lightmap.irradiance.resize(3 * texels);
    for (size_t i = 0; i < texels; ++i) {
        lightmap.irradiance[3 * i] = total[i].x;
        lightmap.irradiance[3 * i + 1] = total[i].y;
        lightmap.irradiance[3 * i + 2] = total[i].z;
    }
    timer.step("quantise");
    return lightmap;
}

}  // namespace orsk::bake
