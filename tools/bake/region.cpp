// Point tests on a face's lit polygons through a coarse grid, and the nearest lit point to a texel.
#include "region.h"

#include <algorithm>
#include <cmath>

namespace orsk::bake {

namespace {

// Allowance round polygon boxes and grid cells, in face units.
constexpr float Margin = 1e-3f;

// Projects p onto each edge in turn and keeps the nearest foot, so the result lies on the outline
// even when p is inside. The clamp holds the foot between the edge's corners, and the 1e-12 floor
// avoids dividing by zero where two corners coincide. The polygon needs at least one corner.
Vec2 closestOnPoly(const std::vector<Vec2>& poly, Vec2 p) {
    Vec2 best = poly[0];
    float bestDistance = 1e30f;
    for (size_t i = 0; i < poly.size(); ++i) {
        Vec2 a = poly[i], edge = poly[(i + 1) % poly.size()] - a;
        float t = std::clamp(dot(p - a, edge) / std::max(dot(edge, edge), 1e-12f), 0.0f, 1.0f);
        Vec2 q = a + edge * t;
        float distance = length(q - p);
        if (distance < bestDistance) bestDistance = distance, best = q;
    }
    return best;
}

}  // namespace

// Keeps a pointer to the face, not a copy, so the face must outlive the region and keep its
// polygons unchanged: the boxes, signs and grid refer to them by index.
Region::Region(const Face& face) : face_(&face) {
    lo_ = {1e30f, 1e30f};
    Vec2 hi{-1e30f, -1e30f};
    for (const auto& poly : face.polys) {
        Box bounds{{1e30f, 1e30f}, {-1e30f, -1e30f}};
        float area = 0;
        for (size_t i = 0; i < poly.size(); ++i) {
            Vec2 corner = poly[i];
            bounds.lo = {std::min(bounds.lo.x, corner.x), std::min(bounds.lo.y, corner.y)};
            bounds.hi = {std::max(bounds.hi.x, corner.x), std::max(bounds.hi.y, corner.y)};
            area += cross(corner, poly[(i + 1) % poly.size()]);
        }
        boxes_.push_back(bounds);
        // The cross products sum to twice the signed area; its sign lets insidePoly treat both
        // windings alike.
        signs_.push_back(area >= 0 ? 1.0f : -1.0f);
        lo_ = {std::min(lo_.x, bounds.lo.x), std::min(lo_.y, bounds.lo.y)};
        hi = {std::max(hi.x, bounds.hi.x), std::max(hi.y, bounds.hi.y)};
    }
    cellsPerSide_ = std::clamp(static_cast<int>(std::sqrt(static_cast<float>(face.polys.size()))), 1, 32);
    cell_ = {std::max(hi.x - lo_.x, 1e-3f) / static_cast<float>(cellsPerSide_),
             std::max(hi.y - lo_.y, 1e-3f) / static_cast<float>(cellsPerSide_)};
    grid_.resize(static_cast<size_t>(cellsPerSide_ * cellsPerSide_));
    for (size_t i = 0; i < boxes_.size(); ++i) {
        // A polygon is listed in each cell its widened box touches, so contains can answer from a
        // single cell.
        int x0 = cellX(boxes_[i].lo.x - Margin), x1 = cellX(boxes_[i].hi.x + Margin);
        int y0 = cellY(boxes_[i].lo.y - Margin), y1 = cellY(boxes_[i].hi.y + Margin);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                grid_[static_cast<size_t>(y * cellsPerSide_ + x)].push_back(static_cast<int>(i));
    }
}

bool Region::contains(Vec2 p) const {
    for (const Rect2& rect : face_->unlit)
        if (rect.contains(p)) return false;
    if (p.x < lo_.x - Margin || p.y < lo_.y - Margin) return false;
    int cx = static_cast<int>((p.x - lo_.x) / cell_.x), cy = static_cast<int>((p.y - lo_.y) / cell_.y);
    // A point on the far edge divides out to exactly cellsPerSide_, so that index passes and is
    // pulled into the last cell below. With 10 cells of width 10, an offset of 100 gives 10 and
    // then 9, while 110 gives 11 and is refused.
    if (cx > cellsPerSide_ || cy > cellsPerSide_) return false;
    const int cell = std::min(cy, cellsPerSide_ - 1) * cellsPerSide_ + std::min(cx, cellsPerSide_ - 1);
    for (int poly : grid_[static_cast<size_t>(cell)])
        if (insidePoly(static_cast<size_t>(poly), p)) return true;
    return false;
}

// Leaves out untouched when it returns false.
bool Region::samplePoint(Vec2 p, float reach, Vec2& out) const {
    if (contains(p)) {
        out = p;
        return true;
    }
    const float nudge = 0.02f;
    float bestDistance = reach;
    bool found = false;
    auto consider = [&](Vec2 candidate) {
        float distance = length(candidate - p);
        if (distance <= bestDistance && contains(candidate)) bestDistance = distance, out = candidate, found = true;
    };
    for (size_t i = 0; i < boxes_.size(); ++i) {
        const Box& bounds = boxes_[i];
        if (p.x < bounds.lo.x - reach || p.x > bounds.hi.x + reach || p.y < bounds.lo.y - reach ||
            p.y > bounds.hi.y + reach)
            continue;
        Vec2 nearest = closestOnPoly(face_->polys[i], p);
        if (length(nearest - p) > reach) continue;
        // The foot lies right on the outline, so it moves 0.02 towards the box's centre to get
        // clear of the edge.
        Vec2 toCentre = (bounds.lo + bounds.hi) * 0.5f - nearest;
        float toCentreLength = length(toCentre);
        consider(toCentreLength > 0 ? nearest + toCentre * (nudge / toCentreLength) : nearest);
    }
    // From inside an unlit rectangle, the nearest lit point may be just past one of its sides.
    // With u0 = 10, u1 = 20, p.x = 12 and a reach of 3, the candidate at 9.98 is 2.02 away and may
    // be taken; the one at 20.02 is too far.
    for (const Rect2& rect : face_->unlit)
        if (rect.contains(p)) {
            consider({rect.u0 - nudge, p.y});
            consider({rect.u1 + nudge, p.y});
            consider({p.x, rect.v0 - nudge});
            consider({p.x, rect.v1 + nudge});
        }
    return found;
}

int Region::cellX(float x) const {
    return std::clamp(static_cast<int>((x - lo_.x) / cell_.x), 0, cellsPerSide_ - 1);
}

int Region::cellY(float y) const {
    return std::clamp(static_cast<int>((y - lo_.y) / cell_.y), 0, cellsPerSide_ - 1);
}

bool Region::insidePoly(size_t poly, Vec2 p) const {
    const Box& bounds = boxes_[poly];
    if (p.x < bounds.lo.x - Margin || p.x > bounds.hi.x + Margin || p.y < bounds.lo.y - Margin ||
        p.y > bounds.hi.y + Margin)
        return false;
    const auto& corners = face_->polys[poly];
    for (size_t k = 0; k < corners.size(); ++k) {
        Vec2 a = corners[k], edge = corners[(k + 1) % corners.size()] - a;
        // One half-plane test per edge, which is right only for convex polygons. The cross product
        // is the edge's length times the distance from its line, so scaling the tolerance by
        // length allows the same 1e-4 units beside long and short edges.
        if (signs_[poly] * cross(edge, p - a) < -1e-4f * length(edge)) return false;
    }
    return true;
}

}  // namespace orsk::bake
