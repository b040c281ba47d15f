// Texel footprints: each texel's square clipped to its chart's triangles in atlas space, and
// uniform points over what is left.
#include "light/region.h"

#include <algorithm>
#include <cmath>

namespace orsk::bake {

namespace {

using Polygon = std::vector<Vec2>;

// Keeps the part of `poly` where dot(normal, p) <= limit.
Polygon clip(const Polygon& poly, Vec2 normal, float limit) {
    Polygon out;
    const size_t count = poly.size();
    for (size_t i = 0; i < count; ++i) {
        Vec2 a = poly[i], b = poly[(i + 1) % count];
        float da = dot(normal, a) - limit, db = dot(normal, b) - limit;
        if (da <= 0) out.push_back(a);
        if ((da < 0 && db > 0) || (da > 0 && db < 0)) out.push_back(a + (b - a) * (da / (da - db)));
    }
    return out;
}

// Corners taken from the first: texel coordinates run to thousands, and their products lose a
// quarter of a square texel in float.
float area(const Polygon& poly) {
    float twice = 0;
    for (size_t i = 1; i + 1 < poly.size(); ++i) twice += cross(poly[i] - poly[0], poly[i + 1] - poly[0]);
    return std::fabs(twice) * 0.5f;
}

// A convex polygon of a few corners kept on the stack: the square clipped by a triangle's three
// edges has at most seven, and footprints are clipped for every texel of every pass.
struct SmallPolygon {
    static constexpr int Capacity = 16;  // room for rounding's extra corners
    Vec2 corner[Capacity];
    int count = 0;
};

// clip() without the heap, for the square against one triangle.
void clipInto(const SmallPolygon& poly, Vec2 normal, float limit, SmallPolygon& out) {
    out.count = 0;
    for (int i = 0; i < poly.count; ++i) {
        Vec2 a = poly.corner[i], b = poly.corner[(i + 1) % poly.count];
        float da = dot(normal, a) - limit, db = dot(normal, b) - limit;
        if (da <= 0 && out.count < SmallPolygon::Capacity) out.corner[out.count++] = a;
        if (((da < 0 && db > 0) || (da > 0 && db < 0)) && out.count < SmallPolygon::Capacity)
            out.corner[out.count++] = a + (b - a) * (da / (da - db));
    }
}

float area(const SmallPolygon& poly) {
    float twice = 0;
    for (int i = 1; i + 1 < poly.count; ++i) twice += cross(poly.corner[i] - poly.corner[0], poly.corner[i + 1] - poly.corner[0]);
    return std::fabs(twice) * 0.5f;
}

// Below this many square texels a piece is a rounding sliver.
constexpr float MinPieceArea = 1e-7f;

// How far beyond a texel's square a triangle may lie and still be listed for it: far more than
// the clipping's rounding, so that a triangle left off could never have left a piece.
constexpr double CoverSlack = 1.0 / 16;

Vec2 atlasCorner(const Chart& chart, const SurfaceTriangle& triangle, int k) { return chart.texel(triangle.chartUv[k]); }

}  // namespace

Vec3 outwardNormal(const SurfaceTriangle& triangle) {
    return normalize(cross(triangle.position[2] - triangle.position[0], triangle.position[1] - triangle.position[0]));
}

SurfacePoint pointOn(const Surfaces& surfaces, int triangle, float u, float v) {
    const SurfaceTriangle& t = surfaces.triangles[static_cast<size_t>(triangle)];
    const float w = 1 - u - v;
    SurfacePoint point;
    point.position = t.position[0] * w + t.position[1] * u + t.position[2] * v;
    point.geometric = outwardNormal(t);
    point.normal = normalize(t.normal[0] * w + t.normal[1] * u + t.normal[2] * v);
    if (length(point.normal) < 0.5f) point.normal = point.geometric;
    point.triangle = triangle;
    return point;
}

ChartCoverage::ChartCoverage(const Surfaces& surfaces, const Atlas& atlas, const std::vector<int>& triangles, int chart)
    : surfaces_(surfaces), atlas_(atlas), chart_(chart) {
    const Chart& c = atlas.charts[static_cast<size_t>(chart)];
    std::vector<std::vector<int>> perTexel(static_cast<size_t>(c.w) * static_cast<size_t>(c.h));
    for (int index : triangles) {
        const SurfaceTriangle& t = surfaces.triangles[static_cast<size_t>(index)];
        Vec2 a = atlasCorner(c, t, 0), b = atlasCorner(c, t, 1), d = atlasCorner(c, t, 2);
        if (std::fabs(cross(b - a, d - a)) < 2 * MinPieceArea) continue;
        int x0 = std::max(c.x, static_cast<int>(std::floor(std::min({a.x, b.x, d.x}))));
        int x1 = std::min(c.x + c.w - 1, static_cast<int>(std::floor(std::max({a.x, b.x, d.x}))));
        int y0 = std::max(c.y, static_cast<int>(std::floor(std::min({a.y, b.y, d.y}))));
        int y1 = std::min(c.y + c.h - 1, static_cast<int>(std::floor(std::max({a.y, b.y, d.y}))));
        if (x0 > x1) continue;
        for (int y = y0; y <= y1; ++y) {
            // Only the texels of the row that the triangle reaches, not its bounding box's: a long
            // thin triangle on a slant (one of a fan's) would have a square of texels.
            const double bandLo = y - CoverSlack, bandHi = y + 1 + CoverSlack;
            double lo = 1e300, hi = -1e300;
            const Vec2 corner[3] = {a, b, d};
            for (int k = 0; k < 3; ++k) {
                const double px = corner[k].x, py = corner[k].y;
                const double qx = corner[(k + 1) % 3].x, qy = corner[(k + 1) % 3].y;
                if (py >= bandLo && py <= bandHi) lo = std::min(lo, px), hi = std::max(hi, px);
                // Where the edge crosses the band's two lines.
                for (double line : {bandLo, bandHi})
                    if ((py < line && qy > line) || (py > line && qy < line)) {
                        const double cx = px + (qx - px) * ((line - py) / (qy - py));
                        lo = std::min(lo, cx), hi = std::max(hi, cx);
                    }
            }
            if (!(lo <= hi)) continue;
            const int from = std::max(x0, static_cast<int>(std::floor(lo - CoverSlack)));
            const int to = std::min(x1, static_cast<int>(std::floor(hi + CoverSlack)));
            for (int x = from; x <= to; ++x) perTexel[static_cast<size_t>((y - c.y) * c.w + (x - c.x))].push_back(index);
        }
    }
    start_.reserve(perTexel.size() + 1);
    start_.push_back(0);
    for (const auto& list : perTexel) {
        triangles_.insert(triangles_.end(), list.begin(), list.end());
        start_.push_back(static_cast<uint32_t>(triangles_.size()));
    }
}

Footprint::Piece ChartCoverage::makePiece(int index, float area, int first, int count, int x, int y) const {
    const Chart& c = atlas_.charts[static_cast<size_t>(chart_)];
    const SurfaceTriangle& t = surfaces_.triangles[static_cast<size_t>(index)];
    const Vec2 t0 = c.texel(t.chartUv[0]), t1 = c.texel(t.chartUv[1]), t2 = c.texel(t.chartUv[2]);
    // Barycentrics u = cross(p - t0, t2 - t0) / whole and v = cross(t1 - t0, p - t0) / whole,
    // both affine in p, from the texel's corner o: small numbers near the triangle, where the
    // pieces are.
    const double e1x = double{t2.x} - t0.x, e1y = double{t2.y} - t0.y, e2x = double{t1.x} - t0.x, e2y = double{t1.y} - t0.y;
    const double whole = e2x * e1y - e2y * e1x;
    const double ox = x - double{t0.x}, oy = y - double{t0.y};
    const double ux = e1y / whole, uy = -e1x / whole, vx = -e2y / whole, vy = e2x / whole;
    const double u0 = ux * ox + uy * oy, v0 = vx * ox + vy * oy;
    // a + (b - a) s + (d - a) t, in double.
    auto along = [](Vec3 a, Vec3 b, Vec3 d, double s, double t, bool offset) {
        auto one = [&](float pa, float pb, float pd) {
            return static_cast<float>((offset ? double{pa} : 0.0) + (double{pb} - pa) * s + (double{pd} - pa) * t);
        };
        return Vec3{one(a.x, b.x, d.x), one(a.y, b.y, d.y), one(a.z, b.z, d.z)};
    };
    auto affine = [&](Vec3 a, Vec3 b, Vec3 d, Vec3& base, Vec3& dx, Vec3& dy) {
        base = along(a, b, d, u0, v0, true);
        dx = along(a, b, d, ux, vx, false);
        dy = along(a, b, d, uy, vy, false);
    };
    Footprint::Piece out{index, area, first, count, {}, {}, {}, {}, {}, {}, outwardNormal(t), false, {}, false};
    affine(t.position[0], t.position[1], t.position[2], out.base, out.dx, out.dy);
    affine(t.normal[0], t.normal[1], t.normal[2], out.normalBase, out.normalDx, out.normalDy);
    const Vec3 n0 = normalize(t.normal[0]);
    out.flat = length(t.normal[0] - t.normal[1]) < 1e-6f && length(t.normal[0] - t.normal[2]) < 1e-6f &&
               std::fabs(length(t.normal[0]) - 1) < 1e-4f;
    if (out.flat) out.normalBase = n0;
    if (length(t.normal[0]) < 0.5f && out.flat) out.normalBase = out.geometric;
    out.triangleCorner[0] = t0, out.triangleCorner[1] = t1, out.triangleCorner[2] = t2;
    return out;
}

bool ChartCoverage::oneSurface(const std::vector<Footprint::Piece>& pieces) const {
    // Pieces whose triangles lie on one plane with one flattening, one normal and one material
    // (the two halves of a quad, most often) are one surface: a point of any of them is where
    // the first piece's mapping puts it.
    auto same = [](Vec3 a, Vec3 b) { return length(a - b) <= 1e-5f * std::max(length(a), 1e-3f); };
    const Footprint::Piece& first = pieces[0];
    const int material = surfaces_.triangles[static_cast<size_t>(first.triangle)].material;
    return std::all_of(pieces.begin(), pieces.end(), [&](const Footprint::Piece& piece) {
        return piece.flat && first.flat && surfaces_.triangles[static_cast<size_t>(piece.triangle)].material == material &&
               same(piece.base, first.base) && same(piece.dx, first.dx) && same(piece.dy, first.dy) &&
               same(piece.normalBase, first.normalBase) && same(piece.geometric, first.geometric);
    });
}

bool ChartCoverage::footprint(int x, int y, Footprint& out) const {
    out.pieces.clear();
    out.corners.clear();
    out.area = 0;
    out.folded = false;
    out.x = x, out.y = y;
    const Chart& c = atlas_.charts[static_cast<size_t>(chart_)];
    const SurfaceChart& surfaceChart = surfaces_.charts[static_cast<size_t>(chart_)];
    const size_t cell = static_cast<size_t>((y - c.y) * c.w + (x - c.x));
    std::vector<Polygon> parts, next;
    // The middle of the texel first; a texel whose middle is off its triangles takes the part of
    // its whole square that is on them.
    for (float spread : {Footprint::SampleSpread, 1.0f}) {
    const float lo = 0.5f - spread / 2, hi = 0.5f + spread / 2;
    const Vec2 square[4] = {{x + lo, y + lo}, {x + hi, y + lo}, {x + hi, y + hi}, {x + lo, y + hi}};
    out.square = spread * spread;
    out.side = spread;
    for (uint32_t k = start_[cell]; k < start_[cell + 1]; ++k) {
        const int index = triangles_[k];
        const SurfaceTriangle& t = surfaces_.triangles[static_cast<size_t>(index)];
        Vec2 corner[3] = {atlasCorner(c, t, 0), atlasCorner(c, t, 1), atlasCorner(c, t, 2)};
        const float sign = cross(corner[1] - corner[0], corner[2] - corner[0]) > 0 ? 1.0f : -1.0f;
        SmallPolygon piece, clipped;
        piece.count = 4;
        std::copy(square, square + 4, piece.corner);
        for (int e = 0; e < 3 && piece.count >= 3; ++e) {
            Vec2 a = corner[e], b = corner[(e + 1) % 3], edge = b - a;
            // Inside is where sign * cross(edge, p - a) >= 0.
            Vec2 normal{edge.y * sign, -edge.x * sign};
            clipInto(piece, normal, dot(normal, a), clipped);
            piece = clipped;
        }
        if (piece.count < 3) continue;
        // Unlit rectangles clear of the piece leave it whole; most pieces are clear of them all.
        Vec2 low = piece.corner[0], high = piece.corner[0];
        for (int i = 1; i < piece.count; ++i)
            low = {std::min(low.x, piece.corner[i].x), std::min(low.y, piece.corner[i].y)},
            high = {std::max(high.x, piece.corner[i].x), std::max(high.y, piece.corner[i].y)};
        const bool clear = std::none_of(surfaceChart.unlit.begin(), surfaceChart.unlit.end(), [&](const Rect2& rect) {
            const Vec2 rectLow = c.texel({rect.u0, rect.v0}), rectHigh = c.texel({rect.u1, rect.v1});
            return std::min(rectLow.x, rectHigh.x) < high.x && std::max(rectLow.x, rectHigh.x) > low.x &&
                   std::min(rectLow.y, rectHigh.y) < high.y && std::max(rectLow.y, rectHigh.y) > low.y;
        });
        if (clear) {
            const float pieceArea = area(piece);
            if (pieceArea <= MinPieceArea) continue;
            out.pieces.push_back(makePiece(index, pieceArea, static_cast<int>(out.corners.size()), piece.count, x, y));
            out.corners.insert(out.corners.end(), piece.corner, piece.corner + piece.count);
            out.area += pieceArea;
            continue;
        }
        parts.assign(1, Polygon(piece.corner, piece.corner + piece.count));
        for (const Rect2& rect : surfaceChart.unlit) {
            Vec2 lo = c.texel({rect.u0, rect.v0}), hi = c.texel({rect.u1, rect.v1});
            next.clear();
            for (const Polygon& part : parts) {
                // The part minus the rectangle: left of it, right of it, and below and above it
                // in between.
                next.push_back(clip(part, {1, 0}, lo.x));
                next.push_back(clip(part, {-1, 0}, -hi.x));
                Polygon middle = clip(clip(part, {-1, 0}, -lo.x), {1, 0}, hi.x);
                next.push_back(clip(middle, {0, 1}, lo.y));
                next.push_back(clip(middle, {0, -1}, -hi.y));
            }
            parts.clear();
            for (Polygon& part : next)
                if (part.size() >= 3 && area(part) > MinPieceArea) parts.push_back(std::move(part));
        }
        for (const Polygon& part : parts) {
            const float partArea = area(part);
            if (part.size() < 3 || partArea <= MinPieceArea) continue;
            out.pieces.push_back(makePiece(index, partArea, static_cast<int>(out.corners.size()), static_cast<int>(part.size()), x, y));
            out.pieces.back().cut = true;
            out.corners.insert(out.corners.end(), part.begin(), part.end());
            out.area += partArea;
        }
    }
    if (!out.pieces.empty()) {
        out.whole = out.area > 0.9999f * out.square &&
                    (out.pieces.size() == 1 ? out.pieces[0].count == 4 : oneSurface(out.pieces));
        return true;
    }
    }
    return false;
}

bool Footprint::holds(size_t index, Vec2 p) const {
    const Piece& piece = pieces[index];
    const Vec2* corner = corners.data() + piece.first;
    bool below = false, above = false;
    for (int i = 0; i < piece.count; ++i) {
        const float side = cross(corner[(i + 1) % piece.count] - corner[i], p - corner[i]);
        below |= side < 0, above |= side > 0;
    }
    return !(below && above);
}

int Footprint::middleTriangle() const {
    const Vec2 centre{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
    // Off the middle by a thousandth of a texel and twice that: a point no pair of edges of a
    // chart's triangles, at their rounding, meets at once.
    const Vec2 beside = centre + Vec2{TieNudge, 2 * TieNudge};
    int onEdge = -1;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (holds(i, beside)) return pieces[i].triangle;
        if (onEdge < 0 && holds(i, centre)) onEdge = pieces[i].triangle;
    }
    return onEdge;
}

SurfacePoint Footprint::middle() const {
    const Vec2 centre{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
    if (whole) return at(0, centre);
    size_t largest = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (holds(i, centre)) return at(static_cast<int>(i), centre);
        if (pieces[i].area > pieces[largest].area) largest = i;
    }
    // The centroid of the largest piece, from its fan.
    const Piece& piece = pieces[largest];
    const Vec2* poly = corners.data() + piece.first;
    Vec2 sum{0, 0};
    float total = 0;
    for (int k = 1; k + 1 < piece.count; ++k) {
        const float fan = std::fabs(cross(poly[k] - poly[0], poly[k + 1] - poly[0]));
        sum = sum + (poly[0] + poly[k] + poly[k + 1]) * (fan / 3);
        total += fan;
    }
    return at(static_cast<int>(largest), total > 0 ? sum * (1 / total) : poly[0]);
}

bool Footprint::foldIntoTriangle() {
    if (whole || pieces.size() != 1 || pieces[0].cut || side != SampleSpread || middleTriangle() != pieces[0].triangle)
        return false;
    // A triangle the square overhangs by more than its own size across (a sliver, a face smaller
    // than a texel) would fold the samples over and over, and the folds pile them up at one
    // corner: there they stay spread evenly over the square's part on it.
    const Vec2* t = pieces[0].triangleCorner;
    const double ax = double{t[1].x} - t[0].x, ay = double{t[1].y} - t[0].y;
    const double bx = double{t[2].x} - t[0].x, by = double{t[2].y} - t[0].y;
    const double twice = ax * by - ay * bx;
    if (twice == 0) return false;
    const double lo = 0.5 - side / 2, hi = 0.5 + side / 2;
    for (double cx : {lo, hi})
        for (double cy : {lo, hi}) {
            const double px = x + cx - t[0].x, py = y + cy - t[0].y;
            const double w1 = (px * by - py * bx) / twice, w2 = (ax * py - ay * px) / twice;
            for (double w : {1 - w1 - w2, w1, w2})
                if (w < -1 || w > 2) return false;
        }
    folded = true;
    return true;
}

namespace {

// Mirror repeat of u into [0, range]: past either end it comes back the way it went.
float mirrorInto(float u, float range) {
    if (range <= 0) return 0;
    const float turns = std::floor(u / range);
    const float rest = u / range - turns;
    return (static_cast<int64_t>(turns) & 1 ? 1 - rest : rest) * range;
}

}  // namespace

SurfacePoint Footprint::sampleFolded(float u1, float u2) const {
    const Piece& piece = pieces[0];
    const Vec2 centre{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
    const Vec2 p = centre + Vec2{(u1 - 0.5f) * side, (u2 - 0.5f) * side};
    // Barycentrics of p (the weights of corners 1 and 2), from the triangle's corner 0 in double:
    // atlas coordinates run to thousands.
    const Vec2* t = piece.triangleCorner;
    const double ax = double{t[1].x} - t[0].x, ay = double{t[1].y} - t[0].y;
    const double bx = double{t[2].x} - t[0].x, by = double{t[2].y} - t[0].y;
    const double px = double{p.x} - t[0].x, py = double{p.y} - t[0].y;
    const double twice = ax * by - ay * bx;
    if (twice == 0) return at(0, p);
    const double w1 = (px * by - py * bx) / twice, w2 = (ax * py - ay * px) / twice;
    // Corner 0's weight folded into [0, 1], then corner 2's into what that leaves, the reference's
    // order (its corners are ours 0, 2, 1): where a sample overhangs a corner, the order decides
    // where it lands, and four of the other five put the IFC house 0.46-0.65 % off the reference
    // in mean against this order's 0.38 %.
    const float first = mirrorInto(static_cast<float>(1 - w1 - w2), 1);
    const float second = mirrorInto(static_cast<float>(w2), 1 - first);
    const double other = 1.0 - first - second;
    const Vec2 folded{static_cast<float>(t[0].x + other * ax + second * bx), static_cast<float>(t[0].y + other * ay + second * by)};
    // On a sliver a fold slides a sample along the triangle, up to many texels away; Cycles takes
    // such a point, light from far along the strip: such a sample is spread evenly over the
    // square's part on the triangle instead. Kept, the IFC house was 0.39 % off Cycles in mean
    // against 0.42 %, but 1.11 % at the 95th percentile against 1.02 %, and its closed attic took
    // a trace of light.
    if (std::fabs(folded.x - centre.x) > 0.5f || std::fabs(folded.y - centre.y) > 0.5f) return sampleClipped(u1, u2);
    return at(0, folded);
}

SurfacePoint Footprint::sampleClipped(float u1, float u2) const {
    // Pick a piece by area, then a fan triangle of it by area, reusing what is left of u1.
    float target = u1 * area;
    size_t chosen = 0;
    for (; chosen + 1 < pieces.size() && target >= pieces[chosen].area; ++chosen) target -= pieces[chosen].area;
    const Piece& piece = pieces[chosen];
    const Vec2* poly = corners.data() + piece.first;
    target = std::clamp(target, 0.0f, piece.area);
    Vec2 a = poly[0], b = poly[1], d = poly[2];
    for (int i = 1; i + 1 < piece.count; ++i) {
        b = poly[i], d = poly[i + 1];
        const float fan = std::fabs(cross(b - a, d - a)) * 0.5f;
        if (target <= fan || i + 2 == piece.count) {
            u1 = fan > 0 ? std::clamp(target / fan, 0.0f, 1.0f) : 0.5f;
            break;
        }
        target -= fan;
    }
    // Uniform in the triangle (a, b, d).
    const float root = std::sqrt(u1);
    Vec2 p = a * (1 - root) + b * (root * (1 - u2)) + d * (root * u2);
    return at(static_cast<int>(chosen), p);
}

}  // namespace orsk::bake
