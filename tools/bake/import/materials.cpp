// Tiles in power-of-two cells twice their size, the tile in the middle and its repeat around it:
// every mip level of a cell then holds only its own texture, and a cut triangle's piece samples
// its repeat seamlessly across the tile's edge.
#include "import/materials.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "base/parallel.h"
#include "base/weld.h"

namespace orsk::bake {

namespace {

// A tile's texels (row 0 = v 0), before it is placed.
struct Tile {
    int side = 0;
    std::vector<Vec3> texels;
    int slot = 0;
    int x = 0, y = 0;  // the cell's corner in its slot's atlas; the tile starts side / 2 further in
    bool alone = false;  // in GroundSlot, which holds no other
};

Vec3 texelOf(const Image& image, int x, int y) {
    const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 3];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
}

// The image box-filtered (or stretched) to side x side, times the colour.
Tile resample(const Image& image, int side, Vec3 colour) {
    Tile tile;
    tile.side = side;
    tile.texels.resize(static_cast<size_t>(side) * static_cast<size_t>(side));
    for (int ty = 0; ty < side; ++ty) {
        const int y0 = ty * image.height / side, y1 = std::max(y0 + 1, (ty + 1) * image.height / side);
        for (int tx = 0; tx < side; ++tx) {
            const int x0 = tx * image.width / side, x1 = std::max(x0 + 1, (tx + 1) * image.width / side);
            Vec3 sum;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) sum += texelOf(image, x, y);
            tile.texels[static_cast<size_t>(ty) * static_cast<size_t>(side) + static_cast<size_t>(tx)] =
                sum * (1.0f / static_cast<float>((x1 - x0) * (y1 - y0))) * colour;
        }
    }
    return tile;
}

Tile flat(Vec3 colour) {
    Tile tile;
    tile.side = 4;
    tile.texels.assign(16, colour);
    return tile;
}

Vec3 mean(const Tile& tile) {
    Vec3 sum;
    for (Vec3 texel : tile.texels) sum += texel;
    return sum * (1.0f / static_cast<float>(tile.texels.size()));
}

// A corner of a piece being cut: everything that is interpolated along an edge.
struct Corner {
    Vec3 position, normal;
    Vec2 uv;
    Vec3 apart;  // the way a two-sided triangle's front moves away from its back here
};

Corner between(const Corner& a, const Corner& b, float t) {
    return {a.position + (b.position - a.position) * t, a.normal + (b.normal - a.normal) * t, a.uv + (b.uv - a.uv) * t,
            a.apart + (b.apart - a.apart) * t};
}

bool before(const Corner& a, const Corner& b) {
    if (a.position.x != b.position.x) return a.position.x < b.position.x;
    if (a.position.y != b.position.y) return a.position.y < b.position.y;
    return a.position.z < b.position.z;
}

// Splits a convex polygon along uv[axis] = line into the parts below and above. An edge is always
// cut from its lesser end, so the two triangles beside it cut it at the very same point.
void cut(const std::vector<Corner>& polygon, int axis, float line, std::vector<Corner>& below, std::vector<Corner>& above) {
    auto coord = [axis](const Corner& corner) { return axis == 0 ? corner.uv.x : corner.uv.y; };
    below.clear();
    above.clear();
    for (size_t i = 0; i < polygon.size(); ++i) {
        const Corner& a = polygon[i];
        const Corner& b = polygon[(i + 1) % polygon.size()];
        const float ca = coord(a) - line, cb = coord(b) - line;
        if (ca <= 0) below.push_back(a);
        if (ca >= 0) above.push_back(a);
        if ((ca < 0 && cb > 0) || (ca > 0 && cb < 0)) {
            const bool forward = before(a, b);
            const Corner& from = forward ? a : b;
            const Corner& to = forward ? b : a;
            const float cf = coord(from) - line, ct = coord(to) - line;
            Corner split = between(from, to, cf / (cf - ct));
            if (axis == 0) split.uv.x = line; else split.uv.y = line;
            below.push_back(split);
            above.push_back(split);
        }
    }
}

// How far the two sides of a double-sided triangle stand apart from its plane, world units.
constexpr float SidesApart = 0.01f;

// A textured triangle spanning more repeats than this, or this far out in texture space (where
// floats no longer count whole repeats), is shown in its texture's mean colour.
constexpr float MostRepeats = 64;
constexpr float FarthestRepeat = 1e6f;
// The most pieces (repeats) the model's textured triangles are cut into, all told: past it, the
// triangles of the most repeats show their texture's mean colour instead.
constexpr uint64_t MostPieces = 1'000'000;

// The whole repeats a textured triangle's texture coordinates span, in columns (u) and rows (v);
// none when it is shown in one colour (too many repeats, or too far out).
struct RepeatSpan {
    float firstU = 0, firstV = 0;
    int columns = 0, rows = 0;
    uint64_t pieces() const { return static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows); }
};

RepeatSpan repeatSpan(const Vec2 uv[3]) {
    const float u0 = std::min({uv[0].x, uv[1].x, uv[2].x}), u1 = std::max({uv[0].x, uv[1].x, uv[2].x});
    const float v0 = std::min({uv[0].y, uv[1].y, uv[2].y}), v1 = std::max({uv[0].y, uv[1].y, uv[2].y});
    const bool far = std::max({std::abs(u0), std::abs(u1), std::abs(v0), std::abs(v1)}) > FarthestRepeat;
    // Written so that NaN coordinates count as too many repeats.
    if (far || !(u1 - u0 <= MostRepeats) || !(v1 - v0 <= MostRepeats)) return {};
    RepeatSpan span;
    span.firstU = std::floor(u0);
    span.firstV = std::floor(v0);
    span.columns = std::max(1, static_cast<int>(std::ceil(u1 - span.firstU)));
    span.rows = std::max(1, static_cast<int>(std::ceil(v1 - span.firstV)));
    return span;
}

struct MaterialTiles {
    int texture = -1, mean = -1;  // tile indices; texture is -1 for a flat colour
};

constexpr uint32_t None = ~0u;

// Each of the `chosen` vertices that lies within `tolerance` of an earlier chosen one (in every
// axis) becomes that one: `into[v]` is the vertex v stands for. Through a grid of cells twice the
// tolerance wide, where a vertex's neighbours are in its own cell or the next one along each axis
// on its nearer side.
void weldNearPlaces(const std::vector<Vec3>& position, const std::vector<uint32_t>& chosen, float tolerance,
                    std::vector<uint32_t>& into) {
    Vec3 lo{1e30f, 1e30f, 1e30f};
    for (uint32_t v : chosen) lo = {std::min(lo.x, position[v].x), std::min(lo.y, position[v].y), std::min(lo.z, position[v].z)};
    const float cell = 2 * tolerance;
    struct Cell {
        uint64_t key = 0;
        uint32_t first = None;  // a chosen vertex in the cell; the rest follow through `next`
    };
    const int bits = hashBits(chosen.size());
    std::vector<Cell> cells(size_t{1} << bits);
    std::vector<uint32_t> next(chosen.size(), None);  // by index into `chosen`
    auto find = [&](uint64_t key) -> Cell& {
        const size_t mask = cells.size() - 1;
        for (size_t slot = static_cast<size_t>(hashOf(key, 0, 0) >> (64 - bits));; slot = (slot + 1) & mask)
            if (cells[slot].first == None || cells[slot].key == key) return cells[slot];
    };
    constexpr int64_t Largest = (int64_t{1} << 21) - 1;
    for (size_t i = 0; i < chosen.size(); ++i) {
        const Vec3 p = position[chosen[i]];
        const float offset[3] = {(p.x - lo.x) / cell, (p.y - lo.y) / cell, (p.z - lo.z) / cell};
        int64_t at[3], toward[3];
        for (int axis = 0; axis < 3; ++axis) {
            at[axis] = std::clamp(static_cast<int64_t>(offset[axis]), int64_t{0}, Largest);
            toward[axis] = offset[axis] - static_cast<float>(at[axis]) < 0.5f ? -1 : 1;
        }
        auto keyOf = [&](int around) -> int64_t {
            int64_t key = 0;
            for (int axis = 0; axis < 3; ++axis) {
                const int64_t coordinate = at[axis] + ((around >> axis) & 1 ? toward[axis] : 0);
                if (coordinate < 0 || coordinate > Largest) return -1;
                key |= coordinate << (21 * axis);
            }
            return key;
        };
        uint32_t found = None;
        for (int around = 0; around < 8 && found == None; ++around) {
            const int64_t key = keyOf(around);
            if (key < 0) continue;
            for (uint32_t other = find(static_cast<uint64_t>(key)).first; other != None && found == None; other = next[other]) {
                const Vec3 q = position[chosen[other]];
                if (std::max({std::abs(p.x - q.x), std::abs(p.y - q.y), std::abs(p.z - q.z)}) <= tolerance) found = other;
            }
        }
        if (found != None) {
            into[chosen[i]] = into[chosen[found]];
            continue;
        }
        Cell& own = find(static_cast<uint64_t>(keyOf(0)));
        own.key = static_cast<uint64_t>(keyOf(0));
        next[i] = own.first;
        own.first = static_cast<uint32_t>(i);
    }
}

// An edge that is not closed: its two vertices and a triangle that has it.
struct OpenEdge {
    uint32_t from, to, triangle;
};

// The root of a triangle's tree in a union-find forest, halving the path on the way.
uint32_t rootOf(std::vector<uint32_t>& parent, uint32_t t) {
    while (parent[t] != t) t = parent[t] = parent[parent[t]];
    return t;
}

// Joins the triangles that share an edge in `parent` (a union-find forest over triangles) and
// gives every edge that is not closed: not two triangles, or two that run it the same way. A
// triangle with two corners at one vertex is left out, as its neighbours meet across it.
std::vector<OpenEdge> joinOverEdges(const std::vector<uint32_t>& vertex, size_t vertices, std::vector<uint32_t>& parent) {
    auto root = [&](uint32_t t) { return rootOf(parent, t); };
    const size_t triangles = vertex.size() / 3;
    auto collapsed = [&](size_t t) {
        return vertex[t * 3] == vertex[t * 3 + 1] || vertex[t * 3 + 1] == vertex[t * 3 + 2] || vertex[t * 3] == vertex[t * 3 + 2];
    };
    auto ends = [&](size_t t, size_t k) { return std::pair<uint32_t, uint32_t>{vertex[t * 3 + k], vertex[t * 3 + (k + 1) % 3]}; };
    // Each edge listed under its lower vertex, with the triangle that has it and which way it runs.
    struct Use {
        uint32_t other, triangle;
        bool upward;  // from the lower vertex to the higher
    };
    std::vector<uint32_t> first(vertices + 1, 0);
    for (size_t t = 0; t < triangles; ++t)
        for (size_t k = 0; k < 3 && !collapsed(t); ++k) {
            const auto [from, to] = ends(t, k);
            ++first[std::min(from, to) + 1];
        }
    for (size_t v = 0; v < vertices; ++v) first[v + 1] += first[v];
    std::vector<Use> uses(first.back());
    std::vector<uint32_t> filled(first.begin(), first.end() - 1);
    for (size_t t = 0; t < triangles; ++t)
        for (size_t k = 0; k < 3 && !collapsed(t); ++k) {
            const auto [from, to] = ends(t, k);
            uses[filled[std::min(from, to)]++] = {std::max(from, to), static_cast<uint32_t>(t), from < to};
        }
    std::vector<OpenEdge> open;
    for (size_t v = 0; v < vertices; ++v) {
        const auto begin = uses.begin() + first[v], end = uses.begin() + first[v + 1];
        std::sort(begin, end, [](const Use& a, const Use& b) { return a.other < b.other; });
        for (auto edge = begin, after = begin; edge != end; edge = after) {
            while (after != end && after->other == edge->other) ++after;
            for (auto use = edge + 1; use != after; ++use) parent[root(use->triangle)] = root(edge->triangle);
            if (after - edge != 2 || edge->upward == (edge + 1)->upward)
                open.push_back({static_cast<uint32_t>(v), edge->other, edge->triangle});
        }
    }
    return open;
}

}  // namespace

namespace {

// The vertex of each corner, corners at one position welded, and the ends of edges that would be
// open welded again within rounding; `parent` joins the triangles that share an edge, and the
// edges left open are returned.
std::vector<OpenEdge> weldAndJoin(const std::vector<ModelTriangle>& triangles, std::vector<uint32_t>& vertex,
                                  std::vector<uint32_t>& parent) {
    std::vector<uint32_t> firstCorner;
    vertex = weldSamePlaces(triangles, firstCorner);
    const size_t vertices = firstCorner.size();
    parent.resize(triangles.size());
    auto join = [&] {
        for (size_t t = 0; t < parent.size(); ++t) parent[t] = static_cast<uint32_t>(t);
        return joinOverEdges(vertex, vertices, parent);
    };
    std::vector<OpenEdge> open = join();
    if (open.empty()) return open;
    // A seam whose two sides were computed apart (a sphere's, at 0 and 2 pi round) leaves edges
    // open that lie within rounding of each other: their ends are welded again, closer than a
    // hundred-thousandth of the model's size or a few float steps of its coordinates.
    std::vector<Vec3> position(vertices);
    Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (size_t v = 0; v < vertices; ++v) {
        const Vec3 p = position[v] = triangles[firstCorner[v] / 3].position[firstCorner[v] % 3];
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    const float tolerance = std::max({std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z}) * 1e-5f,
                                      std::max({-lo.x, -lo.y, -lo.z, hi.x, hi.y, hi.z}) * 1e-6f, 1e-30f});
    std::vector<uint8_t> onOpenEdge(vertices, 0);
    std::vector<uint32_t> chosen;
    for (const OpenEdge& edge : open)
        for (uint32_t v : {edge.from, edge.to})
            if (!onOpenEdge[v]) {
                onOpenEdge[v] = 1;
                chosen.push_back(v);
            }
    std::vector<uint32_t> into(vertices);
    for (size_t v = 0; v < vertices; ++v) into[v] = static_cast<uint32_t>(v);
    weldNearPlaces(position, chosen, tolerance, into);
    for (uint32_t& v : vertex) v = into[v];
    return join();
}

// Triangles joined over edges that exactly two of them share, with whether the two run the edge
// the same way (one of them is then wound against the other).
struct Neighbours {
    std::vector<uint32_t> first;  // by triangle, into `links`; one more at the end
    std::vector<std::pair<uint32_t, bool>> links;
    std::vector<uint8_t> open;    // the triangle has an edge of one triangle, or of three or more
};

Neighbours neighboursOf(const std::vector<uint32_t>& vertex, size_t triangles) {
    struct Use {
        uint64_t edge;
        uint32_t triangle;
        bool upward;
    };
    std::vector<Use> uses;
    uses.reserve(triangles * 3);
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t* v = &vertex[t * 3];
        if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) continue;
        for (int k = 0; k < 3; ++k) {
            const uint32_t from = v[k], to = v[(k + 1) % 3];
            uses.push_back({(uint64_t{std::min(from, to)} << 32) | std::max(from, to), static_cast<uint32_t>(t), from < to});
        }
    }
    std::sort(uses.begin(), uses.end(), [](const Use& a, const Use& b) {
        return a.edge != b.edge ? a.edge < b.edge : a.triangle < b.triangle;
    });
    Neighbours out;
    out.open.assign(triangles, 0);
    std::vector<std::array<uint32_t, 3>> pairs;  // triangle, neighbour, same way
    for (size_t i = 0, j = 0; i < uses.size(); i = j) {
        while (j < uses.size() && uses[j].edge == uses[i].edge) ++j;
        if (j - i == 2) {
            const bool same = uses[i].upward == uses[i + 1].upward;
            pairs.push_back({uses[i].triangle, uses[i + 1].triangle, same});
            pairs.push_back({uses[i + 1].triangle, uses[i].triangle, same});
        } else {
            for (size_t k = i; k < j; ++k) out.open[uses[k].triangle] = 1;
        }
    }
    out.first.assign(triangles + 1, 0);
    for (const auto& pair : pairs) ++out.first[pair[0] + 1];
    for (size_t t = 0; t < triangles; ++t) out.first[t + 1] += out.first[t];
    out.links.resize(pairs.size());
    std::vector<uint32_t> filled(out.first.begin(), out.first.end() - 1);
    for (const auto& pair : pairs) out.links[filled[pair[0]]++] = {pair[1], pair[2] != 0};
    return out;
}

// The triangle wound the other way, facing the other side (its normals are then made to agree).
void rewind(ModelTriangle& triangle) {
    std::swap(triangle.position[1], triangle.position[2]);
    std::swap(triangle.normal[1], triangle.normal[2]);
    std::swap(triangle.uv[1], triangle.uv[2]);
}

// Six times the volume a piece encloses, positive when its triangles face out (clockwise seen from
// outside), taken about the piece's first corner so that far-off coordinates keep their precision.
double enclosed(const std::vector<ModelTriangle>& triangles, const std::vector<uint32_t>& piece,
                const std::vector<int8_t>& flip) {
    const Vec3 origin = triangles[piece[0]].position[0];
    double volume = 0;
    for (uint32_t t : piece) {
        const Vec3 a = triangles[t].position[0] - origin, b = triangles[t].position[1] - origin,
                   c = triangles[t].position[2] - origin;
        const double turn = dot(a, cross(c, b));
        volume += flip[t] ? -turn : turn;
    }
    return volume;
}

}  // namespace

std::vector<bool> openTriangles(const std::vector<ModelTriangle>& triangles) {
    std::vector<uint32_t> vertex, parent;
    const std::vector<OpenEdge> open = weldAndJoin(triangles, vertex, parent);
    auto root = [&](uint32_t t) { return rootOf(parent, t); };
    // A part (triangles joined over shared edges) with an open edge is open throughout.
    std::vector<bool> openPart(triangles.size(), false);
    for (const OpenEdge& edge : open) openPart[root(edge.triangle)] = true;
    std::vector<bool> seen(triangles.size());
    for (size_t t = 0; t < triangles.size(); ++t) seen[t] = openPart[root(static_cast<uint32_t>(t))];
    return seen;
}

Orientation orientPieces(std::vector<ModelTriangle>& triangles) {
    Orientation out;
    std::vector<uint32_t> vertex, parent;
    weldAndJoin(triangles, vertex, parent);
    const Neighbours neighbours = neighboursOf(vertex, triangles.size());
    std::vector<int8_t> flip(triangles.size(), -1);
    out.open.assign(triangles.size(), false);
    std::vector<uint32_t> piece;
    for (size_t start = 0; start < triangles.size(); ++start) {
        if (flip[start] >= 0) continue;
        // Over the piece from one triangle, each neighbour wound to agree with the one before.
        piece.assign(1, static_cast<uint32_t>(start));
        flip[start] = 0;
        bool clash = false, open = false;
        for (size_t next = 0; next < piece.size(); ++next) {
            const uint32_t t = piece[next];
            open = open || neighbours.open[t];
            for (uint32_t link = neighbours.first[t]; link < neighbours.first[t + 1]; ++link) {
                const auto [other, same] = neighbours.links[link];
                const int8_t wanted = static_cast<int8_t>(flip[t] ^ (same ? 1 : 0));
                if (flip[other] < 0) {
                    flip[other] = wanted;
                    piece.push_back(other);
                } else {
                    clash = clash || flip[other] != wanted;
                }
            }
        }
        // A piece that cannot be wound one way is left as the file has it, and lit on both sides.
        for (uint32_t t : piece) out.open[t] = open || clash;
        if (clash) {
            for (uint32_t t : piece) flip[t] = 0;
            ++out.unorientable;
            continue;
        }
        // The way most of its area runs is the file's; a closed piece faces out.
        double keptArea = 0, turnedArea = 0;
        for (uint32_t t : piece) {
            const Vec3* p = triangles[t].position;
            (flip[t] ? turnedArea : keptArea) += length(cross(p[2] - p[0], p[1] - p[0]));
        }
        bool invert = turnedArea > keptArea;
        if (invert)
            for (uint32_t t : piece) flip[t] ^= 1;
        if (!open && enclosed(triangles, piece, flip) < 0) {
            for (uint32_t t : piece) flip[t] ^= 1;
            ++out.turnedOut;
        }
        for (uint32_t t : piece)
            if (flip[t]) {
                rewind(triangles[t]);
                ++out.rewound;
            }
    }
    // The winding decides which way a surface faces; a normal from the file against it would
    // light the surface from behind. Those of a rewound triangle are counted with it.
    for (size_t t = 0; t < triangles.size(); ++t) {
        ModelTriangle& triangle = triangles[t];
        const Vec3 face = normalize(cross(triangle.position[2] - triangle.position[0], triangle.position[1] - triangle.position[0]));
        const Vec3 sum = triangle.normal[0] + triangle.normal[1] + triangle.normal[2];
        bool changed = false;
        if (dot(sum, face) < 0) {
            for (Vec3& normal : triangle.normal) normal = -normal;
            changed = true;
        }
        for (Vec3& normal : triangle.normal)
            if (!(dot(normal, face) > 0)) {
                normal = face;
                changed = true;
            }
        out.normalsTurned += changed && !flip[t] ? 1 : 0;
    }
    return out;
}

namespace {

// One tile per material, plus its mean colour for triangles that repeat too often; materials of
// the same image and colour share theirs.
std::vector<Tile> makeTiles(const Model& model, int aloneMaterial, std::vector<MaterialTiles>& byMaterial) {
    std::vector<Tile> tiles;
    byMaterial.assign(model.materials.size(), {});
    std::map<std::pair<int, std::array<float, 3>>, int> shared;  // (image, colour) -> tile
    for (size_t m = 0; m < model.materials.size(); ++m) {
        const ModelMaterial& material = model.materials[m];
        if (static_cast<int>(m) == aloneMaterial && material.texture < 0) {
            byMaterial[m].mean = static_cast<int>(tiles.size());
            tiles.push_back(flat(material.colour));
            tiles.back().alone = true;
            continue;
        }
        const std::array<float, 3> key{material.colour.x, material.colour.y, material.colour.z};
        auto known = shared.find({material.texture, key});
        if (known != shared.end()) {
            byMaterial[m] = byMaterial[static_cast<size_t>(known->second)];
            continue;
        }
        shared[{material.texture, key}] = static_cast<int>(m);
        if (material.texture >= 0) {
            const Image& image = model.images[static_cast<size_t>(material.texture)];
            const int side = std::min<int>(LargestTile, static_cast<int>(std::bit_ceil(
                                                            static_cast<unsigned>(std::max(image.width, image.height)))));
            byMaterial[m].texture = static_cast<int>(tiles.size());
            tiles.push_back(resample(image, side, material.colour));
            byMaterial[m].mean = static_cast<int>(tiles.size());
            tiles.push_back(flat(mean(tiles.back())));
        } else {
            byMaterial[m].mean = static_cast<int>(tiles.size());
            tiles.push_back(flat(material.colour));
        }
    }
    return tiles;
}

// Cells to slots, largest first, each to the slot with the least area so far; within a slot,
// cells in Z order, so every cell's corner is a multiple of its side. Gives each slot's atlas side.
// `order` is the last packing's, so that cells of one side keep their order when packed again.
std::array<int, SlotCount> placeCells(std::vector<Tile>& tiles, std::vector<size_t>& order) {
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return tiles[a].side > tiles[b].side; });
    std::array<uint64_t, SlotCount> area{};
    const bool groundAlone = std::any_of(tiles.begin(), tiles.end(), [](const Tile& tile) { return tile.alone; });
    for (size_t index : order) {
        Tile& tile = tiles[index];
        int slot = GroundSlot;
        if (!tile.alone) {
            slot = -1;
            for (int s = 0; s < SlotCount; ++s) {
                if (groundAlone && s == GroundSlot) continue;
                if (slot < 0 || area[static_cast<size_t>(s)] < area[static_cast<size_t>(slot)]) slot = s;
            }
        }
        const uint64_t cell = static_cast<uint64_t>(tile.side) * 2;
        // Z order: the area so far, in units of this cell, spread into x and y bits.
        const uint64_t step = area[static_cast<size_t>(slot)] / (cell * cell);
        uint64_t x = 0, y = 0;
        for (int bit = 0; bit < 32; ++bit) {
            x |= ((step >> (2 * bit)) & 1) << bit;
            y |= ((step >> (2 * bit + 1)) & 1) << bit;
        }
        tile.slot = slot;
        tile.x = static_cast<int>(x * cell);
        tile.y = static_cast<int>(y * cell);
        area[static_cast<size_t>(slot)] += cell * cell;
    }
    std::array<int, SlotCount> atlasSide{};
    for (size_t slot = 0; slot < SlotCount; ++slot) {
        atlasSide[slot] = 8;
        for (const Tile& tile : tiles)
            if (tile.slot == static_cast<int>(slot))
                atlasSide[slot] = std::max({atlasSide[slot], tile.x + 2 * tile.side, tile.y + 2 * tile.side});
        atlasSide[slot] = static_cast<int>(std::bit_ceil(static_cast<unsigned>(atlasSide[slot])));
    }
    return atlasSide;
}

// Halves every textured tile; false when none is left to halve.
bool halveTiles(std::vector<Tile>& tiles) {
    bool shrunk = false;
    for (Tile& tile : tiles)
        if (tile.side > 4) {
            Image image{tile.side, tile.side, {}};
            for (Vec3 texel : tile.texels)
                for (float channel : {texel.x, texel.y, texel.z})
                    image.rgb.push_back(static_cast<uint8_t>(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255)));
            tile = resample(image, tile.side / 2, {1, 1, 1});
            shrunk = true;
        }
    return shrunk;
}

// The cells placed, the textured tiles halved until every atlas fits.
std::array<int, SlotCount> packTiles(std::vector<Tile>& tiles, std::vector<std::string>& warnings) {
    std::vector<size_t> order(tiles.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (int shrink = 0;; ++shrink) {
        const std::array<int, SlotCount> atlasSide = placeCells(tiles, order);
        if (std::all_of(atlasSide.begin(), atlasSide.end(), [](int side) { return side <= LargestAtlas; })) return atlasSide;
        if (!halveTiles(tiles)) throw std::runtime_error("the model has too many materials for the base textures");
        if (shrink == 0) warnings.push_back("the model's textures are shrunk to fit the base textures");
    }
}

// The atlases: each cell is its tile repeated, offset so the tile proper sits in the middle.
void paintAtlases(const std::vector<Tile>& tiles, const std::array<int, SlotCount>& atlasSide, int threads,
                  std::array<Image, SlotCount>& images) {
    for (size_t slot = 0; slot < SlotCount; ++slot) {
        Image& image = images[slot];
        image.width = image.height = atlasSide[slot];
        image.rgb.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3, 128);
    }
    parallelFor(tiles.size(), threads, [&](size_t index) {
        const Tile& tile = tiles[index];
        Image& image = images[static_cast<size_t>(tile.slot)];
        const int side = tile.side, half = side / 2;
        for (int y = 0; y < 2 * side; ++y)
            for (int x = 0; x < 2 * side; ++x) {
                const int tx = ((x - half) % side + side) % side, ty = ((y - half) % side + side) % side;
                const Vec3 texel = tile.texels[static_cast<size_t>(ty) * static_cast<size_t>(side) + static_cast<size_t>(tx)];
                uint8_t* p = &image.rgb[(static_cast<size_t>(tile.y + y) * static_cast<size_t>(image.width) +
                                         static_cast<size_t>(tile.x + x)) * 3];
                p[0] = static_cast<uint8_t>(std::lround(std::clamp(texel.x, 0.0f, 1.0f) * 255));
                p[1] = static_cast<uint8_t>(std::lround(std::clamp(texel.y, 0.0f, 1.0f) * 255));
                p[2] = static_cast<uint8_t>(std::lround(std::clamp(texel.z, 0.0f, 1.0f) * 255));
            }
    });
}

// Cuts the triangles where they are textured into pieces, each inside one repeat of its tile,
// and collects them per slot.
class Cutter {
public:
    Cutter(const std::vector<Tile>& tiles, const std::array<Image, SlotCount>& images) : tiles_(tiles), images_(images) {}

    // One side of a triangle: whole in its mean colour when untextured, repeating too often, or of
    // more than `mostPieces`; else in columns between whole u, then rows between whole v.
    void cutSide(const ModelTriangle& source, const Corner (&corners)[3], const MaterialTiles& own, const RepeatSpan& span,
                 uint64_t mostPieces, bool doubleSided, bool backFace) {
        if (own.texture < 0 || span.pieces() == 0 || span.pieces() > mostPieces) {
            tooManyRepeats_ = tooManyRepeats_ || (own.texture >= 0 && span.pieces() == 0);
            emit(source, corners, 3, tiles_[static_cast<size_t>(own.mean)], {0, 0}, doubleSided, backFace);
            return;
        }
        const Tile& tile = tiles_[static_cast<size_t>(own.texture)];
        const float firstU = span.firstU, firstV = span.firstV;
        const int columns = span.columns, rows = span.rows;
        std::vector<Corner> rest(corners, corners + 3);
        for (int column = 0; column < columns; ++column) {
            const float u = firstU + static_cast<float>(column);
            if (column + 1 < columns) {
                cut(rest, 0, u + 1, below_, above_);
                strip_ = below_;
                rest = above_;
            } else {
                strip_ = rest;
            }
            if (strip_.size() < 3) continue;
            for (int row = 0; row < rows; ++row) {
                const float v = firstV + static_cast<float>(row);
                if (row + 1 < rows) {
                    cut(strip_, 1, v + 1, below_, above_);
                    polygon_ = below_;
                    strip_ = above_;
                } else {
                    polygon_ = strip_;
                }
                if (polygon_.size() >= 3) emit(source, polygon_.data(), polygon_.size(), tile, {u, v}, doubleSided, backFace);
            }
        }
    }

    bool tooManyRepeats() const { return tooManyRepeats_; }
    std::array<std::vector<TexturedTriangle>, SlotCount>& bySlot() { return bySlot_; }

private:
    // A convex piece as a fan of triangles, its texture coordinates mapped into the tile's cell.
    void emit(const ModelTriangle& source, const Corner* corners, size_t count, const Tile& tile, Vec2 period,
              bool doubleSided, bool backFace) {
        const Image& image = images_[static_cast<size_t>(tile.slot)];
        const float side = static_cast<float>(tile.side);
        auto atlasUv = [&](Vec2 uv) {
            const Vec2 inTile = uv - period;  // 0..1 within one repeat (flat tiles: anything)
            const float u = std::clamp(inTile.x, 0.0f, 1.0f), v = std::clamp(inTile.y, 0.0f, 1.0f);
            return Vec2{(static_cast<float>(tile.x) + side * 0.5f + u * side) / static_cast<float>(image.width),
                        (static_cast<float>(tile.y) + side * 0.5f + v * side) / static_cast<float>(image.height)};
        };
        for (size_t i = 1; i + 1 < count; ++i) {
            const Corner* fan[3] = {&corners[0], &corners[i], &corners[i + 1]};
            const Vec3 across = cross(fan[2]->position - fan[0]->position, fan[1]->position - fan[0]->position);
            if (!(length(across) > 0)) continue;  // a sliver left where a cut met a corner
            TexturedTriangle piece;
            piece.slot = tile.slot;
            piece.geometry.material = source.material;
            // The two sides of a double-sided triangle stand a hair apart, each out along its own
            // side, so that a ray meets the side that faces it first.
            for (int k = 0; k < 3; ++k) {
                const int at = backFace ? (3 - k) % 3 : k;
                const Vec3 apart = doubleSided ? normalize(fan[k]->apart) * SidesApart : Vec3{};
                piece.geometry.position[at] = fan[k]->position + (backFace ? -apart : apart);
                piece.geometry.normal[at] = normalize(backFace ? -fan[k]->normal : fan[k]->normal);
                piece.geometry.uv[at] = fan[k]->uv;
                piece.atlasUv[at] = atlasUv(fan[k]->uv);
            }
            bySlot_[static_cast<size_t>(tile.slot)].push_back(piece);
        }
    }

    const std::vector<Tile>& tiles_;
    const std::array<Image, SlotCount>& images_;
    std::array<std::vector<TexturedTriangle>, SlotCount> bySlot_;
    std::vector<Corner> polygon_, below_, above_, strip_;
    bool tooManyRepeats_ = false;
};

// A two-sided triangle's corner moves along the mean normal of the two-sided triangles round its
// position (weighted by area), the same for all of them, so that neighbours still meet exactly and
// a chart can grow across them. By corner (triangle * 3 + k); empty when no triangle is two-sided.
std::vector<Vec3> apartDirections(const Model& model, const std::vector<bool>& twoSided) {
    if (std::find(twoSided.begin(), twoSided.end(), true) == twoSided.end()) return {};
    std::vector<uint32_t> firstCorner;
    const std::vector<uint32_t> place = weldSamePlaces(model.triangles, firstCorner);
    std::vector<Vec3> apartAt(firstCorner.size());
    for (size_t t = 0; t < model.triangles.size(); ++t) {
        if (!twoSided[t]) continue;
        const Vec3* p = model.triangles[t].position;
        const Vec3 across = cross(p[2] - p[0], p[1] - p[0]);
        for (size_t k = 0; k < 3; ++k) apartAt[place[t * 3 + k]] += across;
    }
    std::vector<Vec3> byCorner(model.triangles.size() * 3);
    for (size_t corner = 0; corner < byCorner.size(); ++corner) byCorner[corner] = apartAt[place[corner]];
    return byCorner;
}

// The pieces counted before any is cut: when they would pass MostPieces, the triangles of more than
// the returned count of pieces take the mean colour, the bound as high as keeps the total under the
// limit (a triangle in one colour is one piece), and a warning says so.
uint64_t mostPiecesEach(const Model& model, const std::vector<MaterialTiles>& byMaterial,
                        const std::vector<bool>& twoSided, std::vector<RepeatSpan>& spans,
                        std::vector<std::string>& warnings) {
    spans.assign(model.triangles.size(), {});
    uint64_t piecesInAll = 0;
    for (size_t t = 0; t < model.triangles.size(); ++t) {
        if (byMaterial[static_cast<size_t>(model.triangles[t].material)].texture >= 0)
            spans[t] = repeatSpan(model.triangles[t].uv);
        piecesInAll += std::max<uint64_t>(1, spans[t].pieces()) * (twoSided[t] ? 2 : 1);
    }
    if (piecesInAll <= MostPieces) return std::numeric_limits<uint64_t>::max();
    auto piecesUpTo = [&](uint64_t most) {
        uint64_t total = 0;
        for (size_t t = 0; t < spans.size(); ++t) {
            const uint64_t pieces = spans[t].pieces();
            total += (pieces > most ? 1 : std::max<uint64_t>(1, pieces)) * (twoSided[t] ? 2 : 1);
        }
        return total;
    };
    uint64_t lo = 1, hi = 1;
    for (const RepeatSpan& span : spans) hi = std::max(hi, span.pieces());
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo + 1) / 2;
        if (piecesUpTo(mid) <= MostPieces)
            lo = mid;
        else
            hi = mid - 1;
    }
    // Named as the most pieces a triangle that is still cut has.
    uint64_t most = 1;
    for (const RepeatSpan& span : spans)
        if (span.pieces() <= lo) most = std::max(most, span.pieces());
    warnings.push_back("the textures' repeats would cut the model into " + std::to_string(piecesInAll) +
                       " pieces, more than the limit of " + std::to_string(MostPieces) + ": triangles of more than " +
                       std::to_string(most) + (most == 1 ? " repeat" : " repeats") + " show their texture's mean colour");
    return most;
}

}  // namespace

MaterialAtlases buildMaterials(const Model& model, int threads, const std::vector<bool>& bothSides, int aloneMaterial) {
    MaterialAtlases out;
    std::vector<MaterialTiles> byMaterial;
    std::vector<Tile> tiles = makeTiles(model, aloneMaterial, byMaterial);
    paintAtlases(tiles, packTiles(tiles, out.warnings), threads, out.images);

    std::vector<bool> twoSided(model.triangles.size());
    for (size_t t = 0; t < model.triangles.size(); ++t)
        twoSided[t] = model.materials[static_cast<size_t>(model.triangles[t].material)].doubleSided ||
                      (t < bothSides.size() && bothSides[t]);
    const std::vector<Vec3> apartAt = apartDirections(model, twoSided);
    std::vector<RepeatSpan> spans;
    const uint64_t mostPieces = mostPiecesEach(model, byMaterial, twoSided, spans, out.warnings);
    Cutter cutter(tiles, out.images);
    for (size_t t = 0; t < model.triangles.size(); ++t) {
        const ModelTriangle& triangle = model.triangles[t];
        const Vec3 across = cross(triangle.position[2] - triangle.position[0], triangle.position[1] - triangle.position[0]);
        Corner corners[3];
        for (int k = 0; k < 3; ++k) {
            corners[k] = {triangle.position[k], triangle.normal[k], triangle.uv[k], {}};
            if (!twoSided[t]) continue;
            // Where the sides round a corner cancel out (two triangles back to back), its own.
            const Vec3 mean = apartAt[t * 3 + static_cast<size_t>(k)];
            corners[k].apart = dot(mean, across) > 0.25f * length(mean) * length(across) ? mean : across;
        }
        const MaterialTiles& own = byMaterial[static_cast<size_t>(triangle.material)];
        for (int side = 0; side < (twoSided[t] ? 2 : 1); ++side)
            cutter.cutSide(triangle, corners, own, spans[t], mostPieces, twoSided[t], side == 1);
    }
    if (cutter.tooManyRepeats())
        out.warnings.push_back("some textured triangles repeat their texture more than 64 times, or lie a million repeats out, and show its mean colour");
    for (auto& triangles : cutter.bySlot()) out.triangles.insert(out.triangles.end(), triangles.begin(), triangles.end());
    return out;
}

}  // namespace orsk::bake
