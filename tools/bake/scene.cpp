// Builds planar faces for walls, roofs and ground, and turns them into a
// crack-free, clockwise-wound triangle list.
#include "scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "parallel.h"

namespace orsk {

float textureScale(int slot) {
    switch (slot) {
        case kGround: return 128.0f;
        case kRoof: return 64.0f;
        default: return 64.0f;
    }
}

namespace {

constexpr Vec3 kUp{0, 1, 0};
constexpr float kBig = 1e9f;

// Takes uAxis's direction as it is and straightens vAxis against it, so callers may pass plain
// edge vectors as long as they are neither zero nor parallel. Of outward only the side matters,
// not its length or exact direction.
Face makeFace(int slot, Vec3 origin, Vec3 uAxis, Vec3 vAxis, Vec3 outward, Vec3 tint) {
    Face f;
    f.slot = slot;
    f.origin = origin;
    f.uAxis = normalize(uAxis);
    // Keep the frame orthonormal so chart texels are square in world units.
    Vec3 v = vAxis - f.uAxis * dot(vAxis, f.uAxis);
    f.vAxis = normalize(v);
    f.normal = normalize(cross(f.uAxis, f.vAxis));
    // Only the normal flips, not the axes, so the frame may be left- or right-handed. The winding
    // of a face's polygons therefore says nothing about which side is outside; triangulate settles
    // that from the normal.
    if (dot(f.normal, outward) < 0) f.normal = -f.normal;
    f.tint = tint;
    // Walls and ground repeat in world space; roofs start their tile rows at
    // the eaves so every roof plane shows whole rows at the bottom.
    f.texOrigin = {dot(f.origin, f.uAxis), slot == kRoof ? 0.0f : dot(f.origin, f.vAxis)};
    return f;
}

// Split lines for one axis: structural lines always stay, regular
// subdivision lines only where they are not crowding a structural one.
std::vector<float> splitLines(std::vector<float> structural, float lo, float hi, float anchor,
                              float cell) {
    structural.push_back(lo);
    structural.push_back(hi);
    std::vector<float> lines;
    for (float s : structural)
        if (s >= lo && s <= hi) lines.push_back(s);
    // The regular lines divide the stretch from anchor to hi evenly, whatever lo is. With anchor
    // 0, hi 150 and cell 64, n is 3 and the lines fall at 50 and 100. The 1e-4 keeps a span of
    // exact cells from gaining one more through rounding.
    float span = hi - anchor;
    int n = std::max(1, static_cast<int>(std::ceil(span / cell - 1e-4f)));
    for (int i = 1; i < n; ++i) {
        float s = anchor + span * static_cast<float>(i) / static_cast<float>(n);
        if (s <= lo || s >= hi) continue;
        bool crowded = false;
        // A structural line at 47 removes the regular line at 50, which would otherwise leave a
        // strip 3 units wide.
        for (float t : structural) crowded |= std::fabs(t - s) < 6.0f;
        if (!crowded) lines.push_back(s);
    }
    std::sort(lines.begin(), lines.end());
    // Openings often share an edge height, so equal lines are merged here; otherwise the callers
    // would build strips of no width.
    std::vector<float> out;
    for (float s : lines)
        if (out.empty() || s - out.back() > 1e-3f) out.push_back(s);
    return out;
}

std::vector<Vec2> rectPoly(float u0, float v0, float u1, float v1) {
    return {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
}

// Builds the box behind an opening: a back panel set o.depth into the wall, and four sides joining
// it to the opening's rim. Each side is given the direction towards the opening's middle as its
// outward one, since that is where it is seen from.
void addRecess(Scene& scene, const Face& wall, const Opening& o, Vec3 wallTint) {
    auto P = [&](float u, float v, float d) {
        return wall.toWorld({u, v}) - wall.normal * d;
    };
    float d = o.depth;
    Vec3 U = wall.uAxis, V = wall.vAxis, N = wall.normal;
    addQuad(scene, kWall, P(o.u0, o.v0, d), P(o.u1, o.v0, d), P(o.u1, o.v1, d), P(o.u0, o.v1, d), N,
            wallTint * o.tint);
    addQuad(scene, kWall, P(o.u0, o.v0, 0), P(o.u0, o.v0, d), P(o.u0, o.v1, d), P(o.u0, o.v1, 0), U,
            wallTint);
    addQuad(scene, kWall, P(o.u1, o.v0, 0), P(o.u1, o.v0, d), P(o.u1, o.v1, d), P(o.u1, o.v1, 0), -U,
            wallTint);
    addQuad(scene, kWall, P(o.u0, o.v0, 0), P(o.u1, o.v0, 0), P(o.u1, o.v0, d), P(o.u0, o.v0, d), V,
            wallTint);
    addQuad(scene, kWall, P(o.u0, o.v1, 0), P(o.u1, o.v1, 0), P(o.u1, o.v1, d), P(o.u0, o.v1, d), -V,
            wallTint);
}

}  // namespace

void addWall(Scene& scene, const WallDesc& w) {
    // Only the plan positions of a and b count. With the origin at y = 0 and v pointing up, a
    // wall's v is world height, while u runs from a towards b, which is the frame the openings are
    // given in. The two points must differ, as their distance is divided by.
    Vec3 a{w.a.x, 0, w.a.z}, b{w.b.x, 0, w.b.z};
    float width = length(b - a);
    Vec3 u = (b - a) * (1.0f / width);
    Vec3 n = cross(kUp, u);
    // n is horizontal, so the height of w.inside has no effect on which side is chosen.
    if (dot(n, w.inside - a) > 0) n = -n;
    Face f = makeFace(kWall, a, u, kUp, n, w.tint);

    bool arch = w.archWidth > 0;
    float r = w.archWidth * 0.5f, c = w.archCenter;
    std::vector<float> us, vs;
    // Each opening's edges become structural lines, so no grid cell straddles an opening and
    // testing a cell's midpoint is enough to keep or drop it whole.
    for (const Opening& o : w.openings) {
        us.insert(us.end(), {o.u0, o.u1});
        vs.insert(vs.end(), {o.v0, o.v1});
    }
    if (arch) {
        us.insert(us.end(), {c - r, c + r});
        vs.insert(vs.end(), {w.archSpring, w.archSpring + r});
    }
    std::vector<float> ul = splitLines(us, 0, width, 0, w.cell);
    std::vector<float> vl = splitLines(vs, w.bottom, w.top, 0, w.cell);

    // Reaches 1 below the wall's bottom, so the lowest row of cells is cut as well. The arch's
    // whole bounding box is cut too, and the part of it outside the curve is put back further
    // down.
    Rect2 archDoor{c - r, w.bottom - 1, c + r, w.archSpring};
    Rect2 archBox{c - r, w.archSpring, c + r, w.archSpring + r};
    for (size_t i = 0; i + 1 < ul.size(); ++i)
        for (size_t j = 0; j + 1 < vl.size(); ++j) {
            Vec2 mid{(ul[i] + ul[i + 1]) * 0.5f, (vl[j] + vl[j + 1]) * 0.5f};
            bool hole = false;
            for (const Opening& o : w.openings) hole |= Rect2{o.u0, o.v0, o.u1, o.v1}.contains(mid);
            if (arch) hole |= archDoor.contains(mid) || archBox.contains(mid);
            if (!hole) f.polys.push_back(rectPoly(ul[i], vl[j], ul[i + 1], vl[j + 1]));
        }

    if (arch) {
        // Fill the box around the half circle with wedges between rays from
        // the circle's centre, each running out to the box edge.
        const float pi = std::numbers::pi_v<float>;
        Vec2 ctr{c, w.archSpring};
        // Points where grid lines meet the box, and its top corners. The wedges take them up as
        // vertices so that they meet the neighbouring cells corner to corner.
        std::vector<std::pair<float, Vec2>> edge;  // (angle, point) on the box edge
        edge.push_back({pi * 0.75f, {c - r, w.archSpring + r}});
        edge.push_back({pi * 0.25f, {c + r, w.archSpring + r}});
        for (float s : ul)
            if (s > c - r + 1e-3f && s < c + r - 1e-3f)
                edge.push_back({std::atan2(r, s - c), {s, w.archSpring + r}});
        for (float s : vl)
            if (s > w.archSpring + 1e-3f && s < w.archSpring + r - 1e-3f) {
                edge.push_back({std::atan2(s - w.archSpring, -r), {c - r, s}});
                edge.push_back({std::atan2(s - w.archSpring, r), {c + r, s}});
            }
        // The ray leaves the box at whichever side it reaches first, hence the smaller distance.
        // At 45 degrees both give 1.414 r, the corner; straight up the cosine is too small to
        // divide by and the top side alone gives r.
        auto project = [&](float t) {
            float cs = std::cos(t), sn = std::sin(t);
            float k = kBig;
            if (std::fabs(cs) > 1e-6f) k = std::min(k, r / std::fabs(cs));
            if (sn > 1e-6f) k = std::min(k, r / sn);
            return ctr + Vec2{cs, sn} * k;
        };
        const int segments = 12;
        // Goes from the left end of the half circle to the right in steps of 15 degrees, so t0 is
        // always the larger angle.
        for (int k = 0; k < segments; ++k) {
            float t0 = pi * (1.0f - static_cast<float>(k) / segments);
            float t1 = pi * (1.0f - static_cast<float>(k + 1) / segments);
            std::vector<Vec2> poly;
            // At 0, 90 and 180 degrees the arc touches the box and both points of the ray
            // coincide; dropping the repeat leaves no zero-length edge.
            auto push = [&](Vec2 p) {
                if (poly.empty() || length(p - poly.back()) > 1e-3f) poly.push_back(p);
            };
            push(ctr + Vec2{std::cos(t0), std::sin(t0)} * r);
            push(project(t0));
            std::vector<std::pair<float, Vec2>> between;
            // Points on the wedge's own two rays are left out, because project already supplies
            // them.
            for (auto& e : edge)
                if (e.first < t0 - 1e-4f && e.first > t1 + 1e-4f) between.push_back(e);
            // Falling angle, to continue the outline in the direction from t0 to t1.
            std::sort(between.begin(), between.end(),
                      [](auto& x, auto& y) { return x.first > y.first; });
            for (auto& e : between) push(e.second);
            push(project(t1));
            push(ctr + Vec2{std::cos(t1), std::sin(t1)} * r);
            if (length(poly.front() - poly.back()) < 1e-3f) poly.pop_back();
            if (poly.size() >= 3) f.polys.push_back(poly);
        }
    }

    // The gable's base is one long edge, though the cells below have corners along it; triangulate
    // adds those corners to the edge.
    if (w.gable > 0) f.polys.push_back({{0, w.top}, {width, w.top}, {width * 0.5f, w.top + w.gable}});
    // As v is world height here, this marks everything below the ground as unlit.
    f.unlit.push_back({-kBig, -kBig, kBig, 0});
    scene.faces.push_back(f);

    // addRecess appends to scene.faces, so it is handed the local face and not a reference into
    // that list. An opening without depth stays a plain hole.
    for (const Opening& o : w.openings)
        if (o.depth > 0) addRecess(scene, f, o, w.tint);
}

// The origin and axes make local u and v equal to world x and z. An extent from -384 to 704 with
// cells of 64 gives 17 columns.
void addGround(Scene& scene, float x0, float z0, float x1, float z1, float cell) {
    Face f = makeFace(kGround, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, kUp, {1, 1, 1});
    std::vector<float> xs = splitLines({}, x0, x1, x0, cell);
    std::vector<float> zs = splitLines({}, z0, z1, z0, cell);
    for (size_t i = 0; i + 1 < xs.size(); ++i)
        for (size_t j = 0; j + 1 < zs.size(); ++j)
            f.polys.push_back(rectPoly(xs[i], zs[j], xs[i + 1], zs[j + 1]));
    scene.faces.push_back(f);
}

// The corners go round the quad in order, with p0 to p1 along u and p0 to p3 setting the v side.
// They should lie in one plane, since toLocal keeps just two coordinates. A subdivision count
// below 1 adds a face without polygons.
void addQuad(Scene& scene, int slot, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, Vec3 outward, Vec3 tint,
             int subdivU, int subdivV) {
    Face f = makeFace(slot, p0, p1 - p0, p3 - p0, outward, tint);
    std::array<Vec2, 4> q{f.toLocal(p0), f.toLocal(p1), f.toLocal(p2), f.toLocal(p3)};
    // Blends along the two opposite edges by s and then between them by t, so quads that are not
    // rectangles are divided without gaps.
    auto at = [&](float s, float t) {
        Vec2 bottom = q[0] + (q[1] - q[0]) * s, top = q[3] + (q[2] - q[3]) * s;
        return bottom + (top - bottom) * t;
    };
    for (int i = 0; i < subdivU; ++i)
        for (int j = 0; j < subdivV; ++j) {
            float s0 = static_cast<float>(i) / subdivU, s1 = static_cast<float>(i + 1) / subdivU;
            float t0 = static_cast<float>(j) / subdivV, t1 = static_cast<float>(j + 1) / subdivV;
            f.polys.push_back({at(s0, t0), at(s1, t0), at(s1, t1), at(s0, t1)});
        }
    scene.faces.push_back(f);
}

void addTriangle(Scene& scene, int slot, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 outward, Vec3 tint) {
    Face f = makeFace(slot, p0, p1 - p0, p2 - p0, outward, tint);
    f.polys.push_back({f.toLocal(p0), f.toLocal(p1), f.toLocal(p2)});
    scene.faces.push_back(f);
}

// The sides follow the ring of corners: 0 lies at z0, 1 at x1, 2 at z1 and 3 at x0. h.front uses
// the same numbers, and the tests for odd sides below pick the two end walls that run along z.
void addHouse(Scene& scene, const HouseDesc& h) {
    const float cell = 64;
    Vec3 inside{(h.x0 + h.x1) * 0.5f, 0, (h.z0 + h.z1) * 0.5f};
    std::array<Vec3, 4> c{Vec3{h.x0, 0, h.z0}, Vec3{h.x1, 0, h.z0}, Vec3{h.x1, 0, h.z1},
                          Vec3{h.x0, 0, h.z1}};
    for (int side = 0; side < 4; ++side) {
        WallDesc w;
        w.a = c[side];
        w.b = c[(side + 1) % 4];
        w.inside = inside;
        w.top = h.height;
        w.tint = h.tint;
        w.cell = cell;
        // The gables stand at the ends of the ridge: on the odd sides when it runs along x, on the
        // even ones otherwise.
        bool gableEnd = h.roof == RoofKind::Gable && (h.ridgeAlongX ? side % 2 == 1 : side % 2 == 0);
        if (gableEnd) w.gable = h.rise;
        // With sideWindows set, every wall but the one opposite the front gets windows.
        bool windows = side == h.front || (h.sideWindows && side != (h.front + 2) % 4);
        bool passage = h.passageWidth > 0 && side % 2 == 1;
        if (passage) {
            // Side 1 runs from z0 to z1 and side 3 back again, but the middle is equally far from
            // either end, so one value fits both.
            w.archCenter = (h.z1 - h.z0) * 0.5f;  // both end walls run the full z span
            w.archWidth = h.passageWidth;
            w.archSpring = h.passageSpring;
        }
        if (windows) {
            float width = length(w.b - w.a);
            int storeys = std::max(1, static_cast<int>(h.height / h.storey));
            // Rounding down keeps the bays at least 34 wide on any wall that long, so the 16 wide
            // windows and 20 wide doors stay apart. A wall of 100 gets 2 bays of 50, centred at 25
            // and 75.
            int per = std::max(1, static_cast<int>(width / 34.0f));
            float pitch = width / static_cast<float>(per);
            for (int s = 0; s < storeys; ++s)
                for (int k = 0; k < per; ++k) {
                    float mid = pitch * (static_cast<float>(k) + 0.5f);
                    float base = static_cast<float>(s) * h.storey;
                    // Compares the storey's floor, not the window's sill. With storeys of 45 and
                    // windowsFrom at 80, floors 0 and 45 are skipped and the one at 90 is kept,
                    // clear of an arch that ends lower down.
                    if (base < h.windowsFrom) continue;
                    // The door takes the place of the middle window on the ground floor; for an
                    // even count that is the one just past the middle, such as bay 1 of 2.
                    bool door = side == h.front && s == 0 && k == per / 2 && h.passageWidth <= 0;
                    if (door)
                        w.openings.push_back({mid - 10, 1, mid + 10, 34, 4, {0.55f, 0.40f, 0.30f}});
                    else
                        w.openings.push_back(
                            {mid - 8, base + 14, mid + 8, base + 36, 3, {0.42f, 0.48f, 0.62f}});
                }
        }
        addWall(scene, w);
    }
    if (h.passageWidth > 0) {
        // Side walls of the passage up to the springing line, then the
        // vault as a ring of flat strips facing its axis.
        float zc = inside.z, r = h.passageWidth * 0.5f, sp = h.passageSpring;
        WallDesc side;
        // These walls are seen from within the passage, so their inside point is placed beyond the
        // house's z0 side, which turns the normal towards the passage's axis. The second wall
        // mirrors this at z1 and reuses the height and tint.
        side.inside = {inside.x, 0, h.z0 - 1};
        side.a = {h.x0, 0, zc - r};
        side.b = {h.x1, 0, zc - r};
        side.top = sp;
        side.tint = h.tint;
        addWall(scene, side);
        side.inside = {inside.x, 0, h.z1 + 1};
        side.a = {h.x0, 0, zc + r};
        side.b = {h.x1, 0, zc + r};
        addWall(scene, side);
        // Must equal the segment count in addWall: the strips then end on the same points of the
        // arc as the wedges in the end walls, and the vault closes against them without gaps.
        const int segments = 12;
        for (int k = 0; k < segments; ++k) {
            float t0 = std::numbers::pi_v<float> * static_cast<float>(k) / segments;
            float t1 = std::numbers::pi_v<float> * static_cast<float>(k + 1) / segments;
            auto P = [&](float t, float x) { return Vec3{x, sp + r * std::sin(t), zc + r * std::cos(t)}; };
            Vec3 mid = (P(t0, h.x0) + P(t1, h.x0)) * 0.5f;
            addQuad(scene, kWall, P(t0, h.x0), P(t1, h.x0), P(t1, h.x1), P(t0, h.x1),
                    Vec3{h.x0, sp, zc} - mid, h.tint, 1, 1);
        }
    }
    float H = h.height, lx = h.x1 - h.x0, lz = h.z1 - h.z0;
    // Number of pieces no longer than a cell: 74 gives 2, and exactly 64 stays at 1.
    auto divs = [&](float len) { return std::max(1, static_cast<int>(std::ceil(len / cell - 1e-4f))); };
    if (h.roof == RoofKind::Flat) {
        addQuad(scene, kGround, {h.x0, H, h.z0}, {h.x1, H, h.z0}, {h.x1, H, h.z1}, {h.x0, H, h.z1},
                kUp, h.tint, divs(lx), divs(lz));
    } else if (h.roof == RoofKind::Pyramid) {
        Vec3 apex{inside.x, H + h.rise, inside.z};
        for (int side = 0; side < 4; ++side) {
            Vec3 a = c[side] + Vec3{0, H, 0}, b = c[(side + 1) % 4] + Vec3{0, H, 0};
            // Points from the house's axis to the middle of the eaves; with an equal upward part
            // added below, it is certain to be on the outer side of the slope.
            Vec3 out = (a + b) * 0.5f - Vec3{inside.x, H, inside.z};
            addTriangle(scene, kRoof, a, b, apex, out + Vec3{0, 1, 0} * length(out), h.tint);
        }
    } else if (h.ridgeAlongX) {
        // Each slope's first two corners lie on the eaves and the other two on the ridge, so v
        // climbs from the eaves as makeFace's roof texture origin needs. The ridge is at the
        // height of the gable tips that addWall builds.
        float zm = inside.z, slope = std::hypot(h.rise, lz * 0.5f);
        addQuad(scene, kRoof, {h.x0, H, h.z0}, {h.x1, H, h.z0}, {h.x1, H + h.rise, zm},
                {h.x0, H + h.rise, zm}, {0, 1, -1}, h.tint, divs(lx), divs(slope));
        addQuad(scene, kRoof, {h.x1, H, h.z1}, {h.x0, H, h.z1}, {h.x0, H + h.rise, zm},
                {h.x1, H + h.rise, zm}, {0, 1, 1}, h.tint, divs(lx), divs(slope));
    } else {
        // The same two slopes with x and z exchanged.
        float xm = inside.x, slope = std::hypot(h.rise, lx * 0.5f);
        addQuad(scene, kRoof, {h.x1, H, h.z0}, {h.x1, H, h.z1}, {xm, H + h.rise, h.z1},
                {xm, H + h.rise, h.z0}, {1, 1, 0}, h.tint, divs(lz), divs(slope));
        addQuad(scene, kRoof, {h.x0, H, h.z1}, {h.x0, H, h.z0}, {xm, H + h.rise, h.z0},
                {xm, H + h.rise, h.z1}, {-1, 1, 0}, h.tint, divs(lz), divs(slope));
    }
}

namespace {

struct CellKey {
    int x, y, z;
    bool operator==(const CellKey&) const = default;
};
// Negative coordinates wrap when converted, which is well defined. Different cells may share a
// hash; that costs time only, since the map still compares the keys.
struct CellHash {
    size_t operator()(const CellKey& k) const {
        return (static_cast<size_t>(k.x) * 73856093u) ^ (static_cast<size_t>(k.y) * 19349663u) ^
               (static_cast<size_t>(k.z) * 83492791u);
    }
};

}  // namespace

// Moves all polygons to world space, adds missing vertices to their edges, cuts them into
// triangles and collects these by slot. The thread count does not change the result, because each
// polygon is split from the original points alone and the later steps run in order.
Mesh triangulate(const Scene& scene, int threads) {
    struct WorldPoly {
        int face;
        std::vector<Vec3> pts;
    };
    std::vector<WorldPoly> polys;
    for (size_t fi = 0; fi < scene.faces.size(); ++fi)
        for (const auto& p : scene.faces[fi].polys) {
            WorldPoly wp{static_cast<int>(fi), {}};
            for (Vec2 q : p) wp.pts.push_back(scene.faces[fi].toWorld(q));
            polys.push_back(std::move(wp));
        }

    // Any vertex lying inside another polygon's edge becomes a vertex of that
    // edge too, so neighbouring triangles share edges exactly and the
    // rasteriser cannot leave pinholes between them.
    const float cellSize = 16.0f, onEdge = 2e-3f;
    // Rounding down keeps cells the same size across zero: x = -3 goes to cell -1 and x = 3 to
    // cell 0, where a bare cast would put both in 0.
    auto key = [&](Vec3 p) {
        return CellKey{static_cast<int>(std::floor(p.x / cellSize)),
                       static_cast<int>(std::floor(p.y / cellSize)),
                       static_cast<int>(std::floor(p.z / cellSize))};
    };
    // Holds copies of the points, so a polygon's list can be replaced while other threads are
    // still searching.
    std::unordered_map<CellKey, std::vector<Vec3>, CellHash> grid;
    for (const auto& wp : polys)
        for (Vec3 p : wp.pts) grid[key(p)].push_back(p);

    // Each polygon reads only the grid of original points, so polygons can be
    // split side by side.
    parallelFor(polys.size(), threads, [&](size_t pi) {
        WorldPoly& wp = polys[pi];
        std::vector<Vec3> out;
        size_t n = wp.pts.size();
        for (size_t i = 0; i < n; ++i) {
            Vec3 p = wp.pts[i], q = wp.pts[(i + 1) % n];
            out.push_back(p);
            Vec3 e = q - p;
            float len2 = dot(e, e);
            // An edge shorter than 1e-4 has no room for another vertex, and dividing by its
            // squared length would be unstable.
            if (len2 < 1e-8f) continue;
            // Widened by the tolerance, so that a vertex just across a cell border is still found.
            CellKey lo = key({std::min(p.x, q.x) - onEdge, std::min(p.y, q.y) - onEdge,
                              std::min(p.z, q.z) - onEdge});
            CellKey hi = key({std::max(p.x, q.x) + onEdge, std::max(p.y, q.y) + onEdge,
                              std::max(p.z, q.z) + onEdge});
            std::vector<std::pair<float, Vec3>> hits;
            for (int x = lo.x; x <= hi.x; ++x)
                for (int y = lo.y; y <= hi.y; ++y)
                    for (int z = lo.z; z <= hi.z; ++z) {
                        // Must stay a find: operator[] would insert empty cells into a map that
                        // the other threads are reading.
                        auto it = grid.find({x, y, z});
                        if (it == grid.end()) continue;
                        for (Vec3 v : it->second) {
                            float t = dot(v - p, e) / len2;
                            // Leaves out the edge's own ends, which are in the grid too.
                            if (t <= 1e-4f || t >= 1 - 1e-4f) continue;
                            // Stores the vertex itself, not its foot on the edge, so that both
                            // polygons end up with exactly the same coordinates.
                            if (length(p + e * t - v) < onEdge) hits.push_back({t, v});
                        }
                    }
            // Hits come in grid order and a corner shared by several polygons turns up several
            // times; sorting along the edge puts the repeats side by side for the distance check
            // to drop.
            std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.first < b.first; });
            for (auto& h : hits)
                if (length(h.second - out.back()) > 1e-3f) out.push_back(h.second);
        }
        wp.pts = std::move(out);
    });

    std::array<std::vector<std::array<Vec3, 3>>, kSlotCount> bySlot;
    std::array<std::vector<int>, kSlotCount> faceBySlot;
    for (const auto& wp : polys) {
        const Face& f = scene.faces[wp.face];
        std::vector<Vec3> pts;
        // Repeated corners may already have been in the face's polygon, so they are removed here,
        // including a last point that equals the first.
        for (Vec3 p : wp.pts)
            if (pts.empty() || length(p - pts.back()) > 1e-3f) pts.push_back(p);
        while (pts.size() > 1 && length(pts.front() - pts.back()) <= 1e-3f) pts.pop_back();
        if (pts.size() < 3) continue;
        // Accepts either winding and drops triangles with next to no area. The triangle and its
        // face index are pushed together, so the two lists stay in step.
        auto emit = [&](Vec3 a, Vec3 b, Vec3 c) {
            Vec3 g = cross(b - a, c - a);
            if (length(g) < 1e-5f) return;
            if (dot(g, f.normal) > 0) std::swap(b, c);  // clockwise seen from outside
            bySlot[f.slot].push_back({a, b, c});
            faceBySlot[f.slot].push_back(wp.face);
        };
        bool simple = pts.size() == 3;
        if (pts.size() == 4) {
            simple = true;
            for (size_t i = 0; i < 4; ++i) {
                Vec3 a = pts[(i + 3) % 4], b = pts[i], c = pts[(i + 1) % 4];
                // The cross product is both lengths times the sine of the turn, so a corner
                // bending by less than about a thousandth of a radian counts as straight. A
                // triangle with one added edge point has four points but fails here.
                if (length(cross(b - a, c - b)) < 1e-3f * length(b - a) * length(c - b) + 1e-6f)
                    simple = false;
            }
        }
        if (simple) {
            for (size_t i = 1; i + 1 < pts.size(); ++i) emit(pts[0], pts[i], pts[i + 1]);
        } else {
            // Polygons with points along their edges: fan from the centre so
            // no sliver triangles appear.
            Vec3 ctr;
            // The mean of the corners lies inside a convex polygon. Each stretch of the outline
            // gets its own triangle, so added vertices survive; a fan from a corner could make
            // flat triangles along its own edges, and emit would drop them together with those
            // vertices.
            for (Vec3 p : pts) ctr += p;
            ctr = ctr * (1.0f / static_cast<float>(pts.size()));
            for (size_t i = 0; i < pts.size(); ++i) emit(ctr, pts[i], pts[(i + 1) % pts.size()]);
        }
    }

    Mesh mesh;
    // Triangles of one slot end up next to each other, and triangle i owns pos[3i] to pos[3i + 2]
    // and face[i]. Vertices are not shared between triangles.
    for (int s = 0; s < kSlotCount; ++s)
        for (size_t i = 0; i < bySlot[s].size(); ++i) {
            for (Vec3 p : bySlot[s][i]) mesh.pos.push_back(p);
            mesh.face.push_back(faceBySlot[s][i]);
        }
    return mesh;
}

}  // namespace orsk
