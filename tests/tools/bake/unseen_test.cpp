// The finder of triangles no eye can see, on boxes at a model's placed size (240 units) over the
// ground 0.04 below them, as the importer puts it.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "light/unseen.h"

using namespace orsk::bake;

namespace {

constexpr float GroundY = -0.04f;

// Faces of a box, as bits: -x, +x, -y (bottom), +y (top), -z, +z.
enum : unsigned { MinusX = 1, PlusX = 2, Bottom = 4, Top = 8, MinusZ = 16, PlusZ = 32, AllFaces = 63 };

struct Scene {
    UnseenQuery query;
    std::vector<uint8_t> expected;
    std::vector<std::string> names;

    // One axis-aligned face of lo..hi as two triangles wound clockwise seen from `inward` ? inside : outside.
    void face(Vec3 lo, Vec3 hi, int f, bool unseen, const std::string& name, bool inward = false) {
        const int axis = f / 2, u = (axis + 1) % 3, v = (axis + 2) % 3;
        const bool positive = (f % 2 == 1) != inward;
        auto corner = [&](bool hu, bool hv) {
            Vec3 p = lo;
            float* c = &p.x;
            c[axis] = (&(f % 2 ? hi : lo).x)[axis];
            c[u] = (&(hu ? hi : lo).x)[u];
            c[v] = (&(hv ? hi : lo).x)[v];
            return p;
        };
        // Anticlockwise about the axis seen from its positive side; reversed for the other way.
        std::array<Vec3, 4> q{corner(false, false), corner(true, false), corner(true, true), corner(false, true)};
        if (!positive) std::swap(q[1], q[3]);
        for (const std::array<Vec3, 3>& t : {std::array<Vec3, 3>{q[0], q[2], q[1]}, std::array<Vec3, 3>{q[0], q[3], q[2]}}) {
            query.triangles.push_back(t);
            query.candidate.push_back(1);
            expected.push_back(unseen);
            names.push_back(name);
        }
    }
    void box(Vec3 lo, Vec3 hi, unsigned unseenFaces, const std::string& name, unsigned faces = AllFaces, bool inward = false) {
        static const char* const sides[] = {"-x", "+x", "bottom", "top", "-z", "+z"};
        for (int f = 0; f < 6; ++f)
            if (faces & (1u << f)) face(lo, hi, f, (unseenFaces >> f) & 1u, name + " " + sides[f], inward);
    }
    // The ground far round, facing up; it blocks the eye but is not asked about.
    void ground() {
        const float r = 3000;
        const Vec3 a{-r, GroundY, -r}, b{r, GroundY, -r}, c{r, GroundY, r}, d{-r, GroundY, r};
        for (const std::array<Vec3, 3>& t : {std::array<Vec3, 3>{a, b, c}, std::array<Vec3, 3>{a, c, d}}) {
            query.triangles.push_back(t);
            query.candidate.push_back(0);
            expected.push_back(0);
            names.push_back("ground");
        }
        query.ground = GroundY;
    }
};

TEST(Unseen, FindsFacesUnderTheGroundInsideSolidsAndPressedTogetherAndKeepsEveryOneAnEyeSees) {
    struct Case {
        const char* name;
        Scene scene;
    };
    std::vector<Case> cases;
    {
        Scene s;
        s.ground();
        s.box({0, 0, 0}, {240, 100, 100}, Bottom, "box");
        cases.push_back({"a box standing on the ground", s});
    }
    {
        Scene s;
        s.ground();
        s.box({0, 0, 0}, {120, 100, 100}, Bottom | PlusX, "left");
        s.box({120, 0, 0}, {240, 100, 100}, Bottom | MinusX, "right");
        cases.push_back({"two boxes back to back", s});
    }
    {
        Scene s;
        s.ground();
        s.box({0, 0, 0}, {240, 240, 240}, Bottom, "big");
        s.box({100, 100, 100}, {140, 140, 140}, AllFaces, "small");
        cases.push_back({"a small box inside a closed big box", s});
    }
    {
        // Its walls and floor open above, so each comes with its inner side 0.01 in; the small box
        // on its floor shows through the opening.
        Scene s;
        s.ground();
        const unsigned open = AllFaces & ~Top;
        s.box({0, 0, 0}, {240, 100, 240}, Bottom, "open box", open);
        s.box({0.01f, 0.01f, 0.01f}, {239.99f, 100, 239.99f}, 0, "open box inside", open, true);
        s.box({100, 0.01f, 100}, {140, 40, 140}, Bottom, "small", AllFaces);
        cases.push_back({"a box in a box open above", s});
    }
    {
        // Slabs held over the ground: one a unit up, whose underside the eye sees from the side, and
        // one 0.01 up, whose underside lies on the ground.
        Scene s;
        s.ground();
        s.box({0, 1, 0}, {100, 5, 100}, 0, "high slab");
        s.box({140, 0.01f, 0}, {240, 5, 100}, Bottom, "low slab");
        cases.push_back({"slabs over the ground", s});
    }
    {
        // Without a ground the eye goes below, and a bottom is seen.
        Scene s;
        s.box({0, 0, 0}, {240, 100, 100}, 0, "box");
        cases.push_back({"a box with no ground", s});
    }
    {
        // A plate lying on a box's top, flush with its sides: its underside and the top under it
        // unseen; a wider one's underside is seen where it overhangs. A copy of a top facing its way
        // keeps both (which the eye sees is rounding's choice); one 0.002 over it hides it, as the
        // back of a surface is inside a solid.
        Scene s;
        s.ground();
        s.box({0, 0, 0}, {100, 50, 100}, Bottom | Top, "covered box");
        s.box({0, 50, 0}, {100, 52, 100}, Bottom | Top, "plate");
        s.box({-10, 52, -10}, {110, 54, 110}, 0, "wider plate", AllFaces & ~Bottom);
        s.face({-10, 52, -10}, {110, 54, 110}, 2, false, "wider plate bottom");
        s.box({140, 0, 0}, {170, 50, 100}, Bottom, "box under a twin face");
        s.face({140, 0, 0}, {170, 50, 100}, 3, false, "twin face on the top");
        s.box({200, 0, 0}, {240, 50, 100}, Bottom | Top, "box under a face");
        s.face({200, 0, 0}, {240, 50.002f, 100}, 3, false, "face 0.002 over the top");
        cases.push_back({"faces lying on faces", s});
    }
    for (const Case& c : cases) {
        for (int threads : {1, 3}) {
            const std::vector<uint8_t> unseen = findUnseen(c.scene.query, threads);
            ASSERT_EQ(unseen.size(), c.scene.expected.size()) << c.name;
            for (size_t t = 0; t < unseen.size(); ++t)
                EXPECT_EQ(unseen[t], c.scene.expected[t])
                    << c.name << ": " << c.scene.names[t] << " (triangle " << t << ")" << (unseen[t] ? " found unseen" : " kept");
        }
    }
}

}  // namespace
