// Builds planar faces for walls, roofs and ground: houses with recessed
// openings, gables, arches and vaulted passages.
#include "town/scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace orsk::bake {

// Cuts walls, ground, roofs and passages into convex polygons grouped in planar faces, and gives
// the world size of a texture repeat for a slot. A house description is broken down into wall
// descriptions, whose openings come from the storey layout, and into quads and triangles for vault
// and roof. Their frames come from one helper, which sets origin, axes, normal and texture offset;
// polygons are then written in that frame. The Scene passed along is the only shared state and is
// only appended to, so houses, walls and ground can be added in any order.
float textureScale(int slot) {
    switch (slot) {
        case GroundSlot: return 128.0f;
        case RoofSlot: return 64.0f;
        default: return 64.0f;
    }
}

namespace {

constexpr Vec3 Up{0, 1, 0};
// Stands for unbounded: the start value of a ray's reach and the far sides of the rectangle over a
// wall's buried part.
constexpr float Big = 1e9f;
constexpr float Pi = std::numbers::pi_v<float>;

// The normal is flipped towards `outward` while the axes stay as they are. For the ground, x cross
// z gives (0, -1, 0), which is turned up. The frame can thus be left-handed, and a polygon's
// winding in (u, v) does not tell its front; `normal` does. `uAxis` and `vAxis` must not be zero
// or parallel. As texOrigin.x is the origin's own distance along `uAxis`, u + texOrigin.x depends
// only on the world point, so separate walls with equal axes continue one pattern.
Face makeFace(int slot, Vec3 origin, Vec3 uAxis, Vec3 vAxis, Vec3 outward, Vec3 tint) {
    Face face;
    face.slot = slot;
    face.origin = origin;
    face.uAxis = normalize(uAxis);
    // Keep the frame orthonormal so chart texels are square in world units.
    face.vAxis = normalize(vAxis - face.uAxis * dot(vAxis, face.uAxis));
    face.normal = normalize(cross(face.uAxis, face.vAxis));
    if (dot(face.normal, outward) < 0) face.normal = -face.normal;
    face.tint = tint;
    // Walls and ground repeat in world space; roofs start their tile rows at
    // the eaves so every roof plane shows whole rows at the bottom.
    face.texOrigin = {dot(face.origin, face.uAxis), slot == RoofSlot ? 0.0f : dot(face.origin, face.vAxis)};
    return face;
}

// Split lines for one axis: structural lines always stay, regular
// subdivision lines only where they are not crowding a structural one.
std::vector<float> splitLines(std::vector<float> structural, float lo, float hi, float anchor,
                              float cell) {
    structural.push_back(lo);
    structural.push_back(hi);
    std::vector<float> lines;
    for (float line : structural)
        if (line >= lo && line <= hi) lines.push_back(line);
    float span = hi - anchor;
    // The small subtraction keeps rounding error from adding a cell when the span is a whole
    // multiple of `cell`. The room's window wall has span 70 and cell 32: 70 / 32 is 2.19, so 3
    // cells with lines at 23.3 and 46.7. The window edges 20 and 55 are structural; 23.3 is too
    // close to 20 and is dropped, 46.7 is 8.3 from 55 and stays.
    int cells = std::max(1, static_cast<int>(std::ceil(span / cell - 1e-4f)));
    for (int i = 1; i < cells; ++i) {
        float line = anchor + span * static_cast<float>(i) / static_cast<float>(cells);
        // Walls pass lo = -2 with the anchor at 0, so spacing is counted from ground level and the
        // buried strip does not shift it.
        if (line <= lo || line >= hi) continue;
        bool crowded = false;
        for (float kept : structural) crowded |= std::fabs(kept - line) < 6.0f;
        if (!crowded) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    // Windows of one storey share their upper and lower edges, so a line can arrive several times;
    // merging near-equal lines prevents cells of no width.
    std::vector<float> out;
    for (float line : lines)
        if (out.empty() || line - out.back() > 1e-3f) out.push_back(line);
    return out;
}

std::vector<Vec2> rectPoly(float u0, float v0, float u1, float v1) {
    return {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
}

// Closes the hole left by addWall with five quads: a back `depth` behind the wall, and four sides
// whose normals face into the opening. Only the back takes the opening's tint, multiplied by the
// wall's.
void addRecess(Scene& scene, const Face& wall, const Opening& opening, Vec3 wallTint) {
    // A point of the wall plane at (u, v), `inset` behind the face.
    auto at = [&](float u, float v, float inset) { return wall.toWorld({u, v}) - wall.normal * inset; };
    const float depth = opening.depth;
    const float u0 = opening.u0, v0 = opening.v0, u1 = opening.u1, v1 = opening.v1;
    const Vec3 uAxis = wall.uAxis, vAxis = wall.vAxis;
    addQuad(scene, WallSlot, at(u0, v0, depth), at(u1, v0, depth), at(u1, v1, depth), at(u0, v1, depth), wall.normal,
            wallTint * opening.tint);
    addQuad(scene, WallSlot, at(u0, v0, 0), at(u0, v0, depth), at(u0, v1, depth), at(u0, v1, 0), uAxis, wallTint);
    addQuad(scene, WallSlot, at(u1, v0, 0), at(u1, v0, depth), at(u1, v1, depth), at(u1, v1, 0), -uAxis, wallTint);
    addQuad(scene, WallSlot, at(u0, v0, 0), at(u1, v0, 0), at(u1, v0, depth), at(u0, v0, depth), vAxis, wallTint);
    addQuad(scene, WallSlot, at(u0, v1, 0), at(u1, v1, 0), at(u1, v1, depth), at(u0, v1, depth), -vAxis, wallTint);
}

// The box round an arch's half circle filled with wedges between rays from the circle's centre,
// each running out to the box edge, meeting the wall's cell lines there.
void addArchSpandrels(Face& face, const std::vector<float>& uLines, const std::vector<float>& vLines, float centre,
                      float radius, float spring) {
    Vec2 hub{centre, spring};
    // Cell corners that lie on the box edge become wedge vertices too. The box is two radii wide
    // and one high, so its upper corners are at 135 and 45 degrees from the hub.
    std::vector<std::pair<float, Vec2>> edge;  // (angle, point) on the box edge
    edge.push_back({Pi * 0.75f, {centre - radius, spring + radius}});
    edge.push_back({Pi * 0.25f, {centre + radius, spring + radius}});
    for (float line : uLines)
        if (line > centre - radius + 1e-3f && line < centre + radius - 1e-3f)
            edge.push_back({std::atan2(radius, line - centre), {line, spring + radius}});
    for (float line : vLines)
        if (line > spring + 1e-3f && line < spring + radius - 1e-3f) {
            edge.push_back({std::atan2(line - spring, -radius), {centre - radius, line}});
            edge.push_back({std::atan2(line - spring, radius), {centre + radius, line}});
        }
    // Where the ray from the hub at `angle` leaves the box.
    auto project = [&](float angle) {
        // The reach is the shorter of the distances to the side and to the top. A near-zero cosine
        // or sine is skipped to avoid a division by it: at 90 degrees only the top counts, at 0
        // and 180 only a side.
        float cs = std::cos(angle), sn = std::sin(angle);
        float reach = Big;
        if (std::fabs(cs) > 1e-6f) reach = std::min(reach, radius / std::fabs(cs));
        if (sn > 1e-6f) reach = std::min(reach, radius / sn);
        return hub + Vec2{cs, sn} * reach;
    };
    const int segments = 12;
    for (int k = 0; k < segments; ++k) {
        float t0 = Pi * (1.0f - static_cast<float>(k) / segments);
        float t1 = Pi * (1.0f - static_cast<float>(k + 1) / segments);
        std::vector<Vec2> poly;
        // Arc and box touch at 180, 90 and 0 degrees, where the arc point and the ray's end
        // coincide. Skipping the repeat makes the wedge there a triangle without a zero-length
        // edge.
        auto push = [&](Vec2 p) {
            if (poly.empty() || length(p - poly.back()) > 1e-3f) poly.push_back(p);
        };
        push(hub + Vec2{std::cos(t0), std::sin(t0)} * radius);
        push(project(t0));
        // Points on the two rays themselves are left out, since project() supplies them. The box
        // corners are such points, on the rays 3 and 9 steps of 15 degrees from the start. The
        // rest are sorted by falling angle to keep the outline in order.
        std::vector<std::pair<float, Vec2>> between;
        for (auto& point : edge)
            if (point.first < t0 - 1e-4f && point.first > t1 + 1e-4f) between.push_back(point);
        std::sort(between.begin(), between.end(), [](auto& x, auto& y) { return x.first > y.first; });
        for (auto& point : between) push(point.second);
        push(project(t1));
        push(hub + Vec2{std::cos(t1), std::sin(t1)} * radius);
        if (length(poly.front() - poly.back()) < 1e-3f) poly.pop_back();
        if (poly.size() >= 3) face.polys.push_back(poly);
    }
}

}  // namespace

void addWall(Scene& scene, const WallDesc& wall) {
    // The heights of a and b are ignored: the origin sits at y = 0, so v is world height and u the
    // distance from a. The points must differ in x or z, because the width is a divisor.
    Vec3 a{wall.a.x, 0, wall.a.z}, b{wall.b.x, 0, wall.b.z};
    float width = length(b - a);
    Vec3 along = (b - a) * (1.0f / width);
    // `inside` only selects a side; its distance does not matter. For the room's wall at z = 60
    // the cross product is (0, 0, -1), and `inside` at z = 1000 lies behind it, so the normal
    // stays and faces the room.
    Vec3 outward = cross(Up, along);
    if (dot(outward, wall.inside - a) > 0) outward = -outward;
    Face face = makeFace(WallSlot, a, along, Up, outward, wall.tint);

    bool arch = wall.archWidth > 0;
    float radius = wall.archWidth * 0.5f, centre = wall.archCenter, spring = wall.archSpring;
    // Opening and arch edges become lines across the whole wall. A cell therefore lies wholly
    // inside or outside an opening, and testing its midpoint below is enough.
    std::vector<float> us, vs;
    for (const Opening& opening : wall.openings) {
        us.insert(us.end(), {opening.u0, opening.u1});
        vs.insert(vs.end(), {opening.v0, opening.v1});
    }
    if (arch) {
        us.insert(us.end(), {centre - radius, centre + radius});
        vs.insert(vs.end(), {spring, spring + radius});
    }
    std::vector<float> uLines = splitLines(us, 0, width, 0, wall.cell);
    std::vector<float> vLines = splitLines(vs, wall.bottom, wall.top, 0, wall.cell);

    // The arch is cut as two rectangles, the doorway and the box round the half circle; the
    // spandrels then refill the box outside the circle. They are not clipped to the wall, so the
    // box has to fit between 0 and `width` and below `top`.
    Rect2 archDoor{centre - radius, wall.bottom - 1, centre + radius, spring};
    Rect2 archBox{centre - radius, spring, centre + radius, spring + radius};
    for (size_t i = 0; i + 1 < uLines.size(); ++i)
        for (size_t j = 0; j + 1 < vLines.size(); ++j) {
            Vec2 mid{(uLines[i] + uLines[i + 1]) * 0.5f, (vLines[j] + vLines[j + 1]) * 0.5f};
            bool hole = false;
            for (const Opening& opening : wall.openings)
                hole |= Rect2{opening.u0, opening.v0, opening.u1, opening.v1}.contains(mid);
            if (arch) hole |= archDoor.contains(mid) || archBox.contains(mid);
            if (!hole) face.polys.push_back(rectPoly(uLines[i], vLines[j], uLines[i + 1], vLines[j + 1]));
        }

    if (arch) addArchSpandrels(face, uLines, vLines, centre, radius, spring);

    // The peak at half the width meets the ridge, which addRoof puts over the middle of the house.
    if (wall.gable > 0)
        face.polys.push_back({{0, wall.top}, {width, wall.top}, {width * 0.5f, wall.top + wall.gable}});
    face.unlit.push_back({-Big, -Big, Big, 0});
    scene.faces.push_back(face);

    // The local `face` is passed, not a reference into the scene: addRecess appends faces, which
    // can move the vector's storage. Depth 0, as for the room's window, leaves a hole straight
    // through.
    for (const Opening& opening : wall.openings)
        if (opening.depth > 0) addRecess(scene, face, opening, wall.tint);
}

// Anchoring at x0 and z0 spreads the cells evenly: the room's ground is 480 wide, 480 / 64 is 7.5,
// so it gets 8 cells of 60.
void addGround(Scene& scene, float x0, float z0, float x1, float z1, float cell) {
    Face face = makeFace(GroundSlot, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, Up, {1, 1, 1});
    std::vector<float> xs = splitLines({}, x0, x1, x0, cell);
    std::vector<float> zs = splitLines({}, z0, z1, z0, cell);
    for (size_t i = 0; i + 1 < xs.size(); ++i)
        for (size_t j = 0; j + 1 < zs.size(); ++j)
            face.polys.push_back(rectPoly(xs[i], zs[j], xs[i + 1], zs[j + 1]));
    scene.faces.push_back(face);
}

// p0 to p1 sets the u direction and must have a length. The corners should lie in one plane but
// need not form a rectangle, as cells are interpolated between the bottom and top edges. For
// roofs, p0 and p1 have to be the eaves, where the tile rows start.
void addQuad(Scene& scene, int slot, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, Vec3 outward, Vec3 tint,
             int subdivU, int subdivV) {
    Face face = makeFace(slot, p0, p1 - p0, p3 - p0, outward, tint);
    std::array<Vec2, 4> corners{face.toLocal(p0), face.toLocal(p1), face.toLocal(p2), face.toLocal(p3)};
    // The point at fractions (s, t) along the bottom and up the sides.
    auto at = [&](float s, float t) {
        Vec2 bottom = corners[0] + (corners[1] - corners[0]) * s, top = corners[3] + (corners[2] - corners[3]) * s;
        return bottom + (top - bottom) * t;
    };
    for (int i = 0; i < subdivU; ++i)
        for (int j = 0; j < subdivV; ++j) {
            float s0 = static_cast<float>(i) / subdivU, s1 = static_cast<float>(i + 1) / subdivU;
            float t0 = static_cast<float>(j) / subdivV, t1 = static_cast<float>(j + 1) / subdivV;
            face.polys.push_back({at(s0, t0), at(s1, t0), at(s1, t1), at(s0, t1)});
        }
    scene.faces.push_back(face);
}

void addTriangle(Scene& scene, int slot, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 outward, Vec3 tint) {
    Face face = makeFace(slot, p0, p1 - p0, p2 - p0, outward, tint);
    face.polys.push_back({face.toLocal(p0), face.toLocal(p1), face.toLocal(p2)});
    scene.faces.push_back(face);
}

namespace {

// Subdivision of a house's walls and roof.
constexpr float HouseCell = 64;

Vec3 houseMiddle(const HouseDesc& house) { return {(house.x0 + house.x1) * 0.5f, 0, (house.z0 + house.z1) * 0.5f}; }

// Wall i runs from corner i to corner i + 1, so the walls follow the numbering of
// HouseDesc::front. Another corner order would move doors, gables and passages.
std::array<Vec3, 4> houseCorners(const HouseDesc& house) {
    return {Vec3{house.x0, 0, house.z0}, Vec3{house.x1, 0, house.z0}, Vec3{house.x1, 0, house.z1},
            Vec3{house.x0, 0, house.z1}};
}

// Rows of windows, one a storey, and the door in the middle of the ground floor's front.
void addWindows(const HouseDesc& house, int side, WallDesc& wall) {
    float width = length(wall.b - wall.a);
    int storeys = std::max(1, static_cast<int>(house.height / house.storey));
    // A wall 180 long holds 180 / 34 = 5 slots at a pitch of 36, with middles at 18, 54, 90, 126
    // and 162; the door takes slot 2, at 90. With an even count it takes the slot just past the
    // middle.
    int perStorey = std::max(1, static_cast<int>(width / 34.0f));
    float pitch = width / static_cast<float>(perStorey);
    for (int storey = 0; storey < storeys; ++storey)
        for (int k = 0; k < perStorey; ++k) {
            float mid = pitch * (static_cast<float>(k) + 0.5f);
            float base = static_cast<float>(storey) * house.storey;
            // This comes before the door is chosen, so a `windowsFrom` above 0 drops the ground
            // floor's door as well.
            if (base < house.windowsFrom) continue;
            bool door = side == house.front && storey == 0 && k == perStorey / 2 && house.passageWidth <= 0;
            if (door)
                wall.openings.push_back({mid - 10, 1, mid + 10, 34, 4, {0.55f, 0.40f, 0.30f}});
            else
                wall.openings.push_back({mid - 8, base + 14, mid + 8, base + 36, 3, {0.42f, 0.48f, 0.62f}});
        }
}

void addHouseWalls(Scene& scene, const HouseDesc& house) {
    const Vec3 inside = houseMiddle(house);
    const std::array<Vec3, 4> corners = houseCorners(house);
    for (int side = 0; side < 4; ++side) {
        WallDesc wall;
        wall.a = corners[side];
        wall.b = corners[(side + 1) % 4];
        wall.inside = inside;
        wall.top = house.height;
        wall.tint = house.tint;
        wall.cell = HouseCell;
        bool gableEnd = house.roof == RoofKind::Gable && (house.ridgeAlongX ? side % 2 == 1 : side % 2 == 0);
        if (gableEnd) wall.gable = house.rise;
        bool windows = side == house.front || (house.sideWindows && side != (house.front + 2) % 4);
        // The passage runs along x and so pierces sides 1 and 3. They measure u from opposite
        // ends, but half the length is the centre from either.
        bool passage = house.passageWidth > 0 && side % 2 == 1;
        if (passage) {
            wall.archCenter = (house.z1 - house.z0) * 0.5f;  // both end walls run the full z span
            wall.archWidth = house.passageWidth;
            wall.archSpring = house.passageSpring;
        }
        if (windows) addWindows(house, side, wall);
        addWall(scene, wall);
    }
}

// Side walls of the passage up to the springing line, then the vault as a ring of flat strips
// facing its axis.
void addPassage(Scene& scene, const HouseDesc& house) {
    const Vec3 inside = houseMiddle(house);
    float axisZ = inside.z, radius = house.passageWidth * 0.5f, spring = house.passageSpring;
    WallDesc side;
    // This point lies on the masonry side of the wall, so the normal faces the passage; z1 + 1
    // does the same for the second wall.
    side.inside = {inside.x, 0, house.z0 - 1};
    side.a = {house.x0, 0, axisZ - radius};
    side.b = {house.x1, 0, axisZ - radius};
    side.top = spring;
    side.tint = house.tint;
    addWall(scene, side);
    side.inside = {inside.x, 0, house.z1 + 1};
    side.a = {house.x0, 0, axisZ + radius};
    side.b = {house.x1, 0, axisZ + radius};
    addWall(scene, side);
    // Has to equal the segment count in addArchSpandrels: with the same 15 degree steps the strips
    // end exactly on the arch edges of the end walls.
    const int segments = 12;
    for (int k = 0; k < segments; ++k) {
        float t0 = Pi * static_cast<float>(k) / segments;
        float t1 = Pi * static_cast<float>(k + 1) / segments;
        // The vault's point at angle t round its axis, at x.
        auto vault = [&](float t, float x) { return Vec3{x, spring + radius * std::sin(t), axisZ + radius * std::cos(t)}; };
        Vec3 mid = (vault(t0, house.x0) + vault(t1, house.x0)) * 0.5f;
        addQuad(scene, WallSlot, vault(t0, house.x0), vault(t1, house.x0), vault(t1, house.x1), vault(t0, house.x1),
                Vec3{house.x0, spring, axisZ} - mid, house.tint, 1, 1);
    }
}

void addRoof(Scene& scene, const HouseDesc& house) {
    const Vec3 inside = houseMiddle(house);
    const std::array<Vec3, 4> corners = houseCorners(house);
    const float eaves = house.height, lengthX = house.x1 - house.x0, lengthZ = house.z1 - house.z0;
    const float x0 = house.x0, z0 = house.z0, x1 = house.x1, z1 = house.z1, ridge = eaves + house.rise;
    // A courtyard wing 180 by 40 with rise 30 gets 3 divisions along the ridge and 1 up the slope,
    // whose slant length is hypot(30, 20) = 36.
    auto divisions = [&](float span) { return std::max(1, static_cast<int>(std::ceil(span / HouseCell - 1e-4f))); };
    if (house.roof == RoofKind::Flat) {
        addQuad(scene, GroundSlot, {x0, eaves, z0}, {x1, eaves, z0}, {x1, eaves, z1}, {x0, eaves, z1}, Up,
                house.tint, divisions(lengthX), divisions(lengthZ));
    } else if (house.roof == RoofKind::Pyramid) {
        Vec3 apex{inside.x, ridge, inside.z};
        for (int side = 0; side < 4; ++side) {
            Vec3 a = corners[side] + Vec3{0, eaves, 0}, b = corners[(side + 1) % 4] + Vec3{0, eaves, 0};
            // `out` is horizontal; adding its own length upwards gives a 45 degree direction,
            // which is on the outer side of the plane for steep and shallow roofs alike.
            Vec3 out = (a + b) * 0.5f - Vec3{inside.x, eaves, inside.z};
            addTriangle(scene, RoofSlot, a, b, apex, out + Vec3{0, 1, 0} * length(out), house.tint);
        }
    } else if (house.ridgeAlongX) {
        float ridgeZ = inside.z, slope = std::hypot(house.rise, lengthZ * 0.5f);
        addQuad(scene, RoofSlot, {x0, eaves, z0}, {x1, eaves, z0}, {x1, ridge, ridgeZ}, {x0, ridge, ridgeZ},
                {0, 1, -1}, house.tint, divisions(lengthX), divisions(slope));
        addQuad(scene, RoofSlot, {x1, eaves, z1}, {x0, eaves, z1}, {x0, ridge, ridgeZ}, {x1, ridge, ridgeZ},
                {0, 1, 1}, house.tint, divisions(lengthX), divisions(slope));
    } else {
        float ridgeX = inside.x, slope = std::hypot(house.rise, lengthX * 0.5f);
        addQuad(scene, RoofSlot, {x1, eaves, z0}, {x1, eaves, z1}, {ridgeX, ridge, z1}, {ridgeX, ridge, z0},
                {1, 1, 0}, house.tint, divisions(lengthZ), divisions(slope));
        addQuad(scene, RoofSlot, {x0, eaves, z1}, {x0, eaves, z0}, {ridgeX, ridge, z0}, {ridgeX, ridge, z1},
                {-1, 1, 0}, house.tint, divisions(lengthZ), divisions(slope));
    }
}

}  // namespace

// The arches in the end walls and the vault between them are built separately from the same
// passageWidth and passageSpring. The order of these steps only affects the order of the faces.
void addHouse(Scene& scene, const HouseDesc& house) {
    addHouseWalls(scene, house);
    if (house.passageWidth > 0) addPassage(scene, house);
    addRoof(scene, house);
}

}  // namespace orsk::bake
