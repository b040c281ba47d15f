// Ray-traced lightmap: sun with soft shadows, sky occlusion and one diffuse
// bounce, spread over threads with per-texel random streams.
#include "lighting.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

#include "parallel.h"
#include "region.h"
#include "sampling.h"
#include "texel_filters.h"
#include "timing.h"

namespace orsk::bake {

namespace {

constexpr float Pi = std::numbers::pi_v<float>;
const Vec3 SunColour{1.00f, 0.93f, 0.80f};   // irradiance at normal incidence
const Vec3 SkyColour{0.34f, 0.40f, 0.52f};   // irradiance of the open sky on flat ground
constexpr float SunRadius = 0.006f;          // radians; a little wider than the real sun
constexpr float SurfaceOffset = 0.05f;       // ray origins off the surface, world units

float tonemap(float exposure) {
    // Linear through the shadows, then a soft shoulder so sunlit faces come
    // close to white without clipping.
    float x = exposure * 0.95f;
    const float knee = 0.8f;
    if (x <= knee) return std::max(x, 0.0f);
    return knee + (1 - knee) * (1 - std::exp(-(x - knee) / (1 - knee)));
}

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

// One row of a chart's texels: the unit of work of the passes. A texel's
// result depends only on its own index, so rows may run in any order.
struct ChartRow {
    int chart, y;
};

// What the ray passes gather per texel.
struct Gathered {
    explicit Gathered(size_t texels) : direct(texels), indirect(texels), origin(texels), lit(texels) {}
    TexelBuffer<Vec3> direct;    // sunlight
    TexelBuffer<Vec3> indirect;  // sky and first bounce
    TexelBuffer<Vec3> origin;    // where the texel's rays start, just off its face
    TexelBuffer<uint8_t> lit;    // 1 where the texel took its own samples
    std::atomic<uint64_t> rays{0};
};

// The two ray passes and the smoothing that joins them, over one scene,
// atlas and set of settings.
class LightPasses {
public:
    LightPasses(const Scene& scene, const Mesh& mesh, const RayTracer& tracer, const Atlas& atlas,
                const LightSettings& settings);

    // Direct sunlight through soft shadows; marks the texels that take
    // samples and where their rays start.
    void castSunRays(Gathered& light) const;
    // Sky light and one bounce of the direct light, gathered with
    // cosine-weighted rays; the direct light must be dilated first, since a
    // ray may land on any texel of a chart.
    void castSkyRays(Gathered& light) const;
    // The lit texels' colour: direct light plus the indirect light lightly
    // smoothed within each chart, which takes the edge off sampling noise
    // without blurring the sun's shadow edges; tinted and tonemapped.
    TexelBuffer<Vec3> smooth(const Gathered& light) const;

private:
    std::function<void(double)> progressBetween(double from, double to) const;
    size_t indexOf(int x, int y) const { return texelIndex(atlas_.size, x, y); }

    const Scene& scene_;
    const Mesh& mesh_;
    const RayTracer& tracer_;
    const Atlas& atlas_;
    const LightSettings& settings_;
    Vec3 sun_;
    int sunSamples_, samples_;
    double sunShare_;              // the sun pass's share of the rays, for progress
    Vec3 groundBounce_;            // what a ray below the horizon that meets nothing sees
    std::vector<Region> regions_;  // per face
    std::vector<ChartRow> rows_;
};

LightPasses::LightPasses(const Scene& scene, const Mesh& mesh, const RayTracer& tracer, const Atlas& atlas,
                         const LightSettings& settings)
    : scene_(scene), mesh_(mesh), tracer_(tracer), atlas_(atlas), settings_(settings),
      sun_(sunDirection(settings.sunAzimuth, settings.sunElevation)),
      sunSamples_(std::clamp(settings.samples / 8, 1, 8)),
      samples_(std::max(1, settings.samples)),
      sunShare_(static_cast<double>(sunSamples_) / (sunSamples_ + samples_)),
      groundBounce_(settings.albedo[GroundSlot] * (SunColour * std::max(sun_.y, 0.0f) + SkyColour) * 0.5f) {
    regions_.reserve(scene.faces.size());
    for (const Face& face : scene.faces) regions_.emplace_back(face);
    for (size_t c = 0; c < atlas.charts.size(); ++c)
        for (int y = 0; y < atlas.charts[c].h; ++y) rows_.push_back({static_cast<int>(c), atlas.charts[c].y + y});
}

std::function<void(double)> LightPasses::progressBetween(double from, double to) const {
    if (!settings_.progress) return {};
    return [this, from, to](double done) { settings_.progress(from + (to - from) * done); };
}

void LightPasses::castSunRays(Gathered& light) const {
    castRays(rows_.size(), settings_.threads, [&](size_t job, uint64_t& count) {
        const Chart& chart = atlas_.charts[static_cast<size_t>(rows_[job].chart)];
        const Face& face = scene_.faces[static_cast<size_t>(chart.face)];
        const Region& region = regions_[static_cast<size_t>(chart.face)];
        const int y = rows_[job].y;
        const float reach = 0.75f / std::min(chart.du, chart.dv);
        const float cosSun = dot(face.normal, sun_);
        for (int x = chart.x; x < chart.x + chart.w; ++x) {
            const size_t texel = indexOf(x, y);
            Vec2 point;
            if (!region.samplePoint(chart.local(x, y), reach, point)) continue;
            light.lit[texel] = 1;
            light.origin[texel] = face.toWorld(point) + face.normal * SurfaceOffset;
            if (cosSun <= 0) continue;
            RandomStream random(settings_.seed, texel);
            Vec3 tangent, bitangent;
            basis(sun_, tangent, bitangent);
            int visible = 0;
            for (int k = 0; k < sunSamples_; ++k) {
                // Spread samples over the texel and the sun's disc so shadow
                // edges come out anti-aliased and slightly soft.
                Vec2 jittered = point + Vec2{(random.uniform() - 0.5f) / chart.du, (random.uniform() - 0.5f) / chart.dv};
                Vec3 origin = region.contains(jittered) ? face.toWorld(jittered) + face.normal * SurfaceOffset
                                                        : light.origin[texel];
                float radius = SunRadius * std::sqrt(random.uniform()), angle = 2 * Pi * random.uniform();
                Vec3 dir = normalize(sun_ + tangent * (radius * std::cos(angle)) + bitangent * (radius * std::sin(angle)));
                ++count;
                if (!tracer_.occluded(origin, dir)) ++visible;
            }
            light.direct[texel] = SunColour * (cosSun * static_cast<float>(visible) / static_cast<float>(sunSamples_));
        }
    }, light.rays, progressBetween(0, sunShare_));
}

void LightPasses::castSkyRays(Gathered& light) const {
    castRays(rows_.size(), settings_.threads, [&](size_t job, uint64_t& count) {
        const Chart& chart = atlas_.charts[static_cast<size_t>(rows_[job].chart)];
        const Face& face = scene_.faces[static_cast<size_t>(chart.face)];
        const int y = rows_[job].y;
        Vec3 tangent, bitangent;
        basis(face.normal, tangent, bitangent);
        for (int x = chart.x; x < chart.x + chart.w; ++x) {
            const size_t texel = indexOf(x, y);
            if (!light.lit[texel]) continue;
            // A shifted Hammersley set per texel: stratified, yet each texel
            // has its own pattern so the noise does not line up.
            RandomStream random(settings_.seed ^ 0x5bd1e995u, texel);
            float shift1 = random.uniform(), shift2 = random.uniform();
            const Vec3 origin = light.origin[texel];
            Vec3 sum;
            for (int k = 0; k < samples_; ++k) {
                float u1 = (static_cast<float>(k) + 0.5f) / static_cast<float>(samples_) + shift1;
                float u2 = radicalInverse(static_cast<uint32_t>(k)) + shift2;
                if (u1 >= 1) u1 -= 1;
                if (u2 >= 1) u2 -= 1;
                float radius = std::sqrt(u1), phi = 2 * Pi * u2;
                Vec3 dir = normalize(tangent * (radius * std::cos(phi)) + bitangent * (radius * std::sin(phi)) +
                                     face.normal * std::sqrt(std::max(0.0f, 1 - u1)));
                std::optional<Hit> hit = tracer_.intersect(origin, dir);
                ++count;
                if (!hit) {
                    sum += dir.y >= 0 ? SkyColour * ((0.7f + 0.6f * dir.y) / 1.1f) : groundBounce_;
                    continue;
                }
                const int hitFace = mesh_.face[hit->triangle];
                const Face& landed = scene_.faces[static_cast<size_t>(hitFace)];
                if (dot(dir, landed.normal) >= 0) continue;  // the back of a face: inside a solid
                const Chart& landedChart = atlas_.charts[static_cast<size_t>(hitFace)];
                Vec2 landedAt = landedChart.texel(landed.toLocal(origin + dir * hit->distance));
                int hx = std::clamp(static_cast<int>(landedAt.x), landedChart.x, landedChart.x + landedChart.w - 1);
                int hy = std::clamp(static_cast<int>(landedAt.y), landedChart.y, landedChart.y + landedChart.h - 1);
                sum += settings_.albedo[static_cast<size_t>(landed.slot)] * landed.tint * light.direct[indexOf(hx, hy)];
            }
            light.indirect[texel] = sum * (1.0f / static_cast<float>(samples_));
        }
    }, light.rays, progressBetween(sunShare_, 1));
}

TexelBuffer<Vec3> LightPasses::smooth(const Gathered& light) const {
    TexelBuffer<Vec3> colour(light.lit.size());
    // A row's smoothing is short, so jobs take rows a block at a time.
    const size_t rowsPerJob = 64;
    parallelFor((rows_.size() + rowsPerJob - 1) / rowsPerJob, settings_.threads, [&](size_t block) {
        for (size_t job = block * rowsPerJob; job < std::min(rows_.size(), (block + 1) * rowsPerJob); ++job) {
            const Chart& chart = atlas_.charts[static_cast<size_t>(rows_[job].chart)];
            const Face& face = scene_.faces[static_cast<size_t>(chart.face)];
            const TexelRect content{chart.x, chart.y, chart.x + chart.w, chart.y + chart.h};
            const int y = rows_[job].y;
            for (int x = chart.x; x < chart.x + chart.w; ++x) {
                const size_t texel = indexOf(x, y);
                if (!light.lit[texel]) continue;
                Vec3 exposure =
                    (light.direct[texel] + smoothedAt(light.indirect, light.lit, atlas_.size, content, x, y)) * face.tint;
                colour[texel] = {tonemap(exposure.x), tonemap(exposure.y), tonemap(exposure.z)};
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

Vec3 Lightmap::sample(const Chart& chart, const Face& face, Vec3 world) const {
    Vec2 position = chart.texel(face.toLocal(world));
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

Lightmap bakeLightmap(const Scene& scene, const Mesh& mesh, const RayTracer& tracer, const Atlas& atlas,
                      const LightSettings& settings) {
    StepTimer timer;
    const LightPasses passes(scene, mesh, tracer, atlas, settings);
    timer.step("regions");
    Gathered light(static_cast<size_t>(atlas.size) * static_cast<size_t>(atlas.size));

    // Sun: direct light, and which texels take samples.
    passes.castSunRays(light);
    timer.step("sun rays");

    // Dilate: fill each chart's gaps in the direct light, where bounce rays may land.
    TexelBuffer<uint8_t> filled = light.lit;
    dilateCharts(light.direct, filled, atlas, settings.threads);
    timer.step("dilate direct");

    // Sky and bounce: the indirect light.
    passes.castSkyRays(light);
    timer.step("sky rays");

    // Smooth: the indirect light within each chart, added to the direct and tonemapped.
    TexelBuffer<Vec3> colour = passes.smooth(light);
    timer.step("smooth");

    // Dilate: each chart's padding, then the free space between charts, so small mip levels stay clean.
    filled = light.lit;
    dilateCharts(colour, filled, atlas, settings.threads);
    timer.step("dilate charts");
    dilate(colour, filled, atlas.size, {0, 0, atlas.size, atlas.size});
    timer.step("dilate free space");

    // Quantise: eight bits a channel.
    Lightmap lightmap;
    lightmap.size = atlas.size;
    lightmap.rays = light.rays.load();
    lightmap.litTexels = static_cast<uint64_t>(std::count(light.lit.begin(), light.lit.end(), uint8_t{1}));
    lightmap.rgb = quantise(colour, atlas.size, settings.threads);
    lightmap.lit.assign(light.lit.begin(), light.lit.end());
    timer.step("quantise");
    return lightmap;
}

}  // namespace orsk::bake
