// The two-pass renderer in a real GL context: pixels read back after each draw.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "gl_window.h"
#include "render/scene.h"
#include "scene/geometry.h"

using namespace orsk;

namespace {

constexpr int Size = 64;
const Rgb Clear{26, 51, 128};
const Rgb White{255, 255, 255};

struct Quad {
    float x0, y0, x1, y1;  // in normalised device coordinates: the projection stays identity
    int32_t slot, lightmapSlot;
    bool flipLightmapU = false;
};

// A state holding the quads, each two triangles wound clockwise as seen (front faces are culled),
// with u running 0..1 left to right (the lightmap's the other way when flipped).
AppState sceneOf(const std::vector<Quad>& quads) {
    AppState s;
    std::vector<float> uv, uv2;
    for (const Quad& q : quads) {
        struct Corner {
            float x, y, u;
        };
        Corner tl{q.x0, q.y1, 0}, tr{q.x1, q.y1, 1}, br{q.x1, q.y0, 1}, bl{q.x0, q.y0, 0};
        for (Corner c : {tl, tr, br, tl, br, bl}) {
            s.vertices.push_back({{c.x, c.y, 0}});
            s.normals.push_back({{0, 0, 1}});
            s.colors.push_back({{0.3f, 0.6f, 0.9f, 0.5f}});
            s.textureIds.push_back(q.slot);
            s.texture2Ids.push_back(q.lightmapSlot);
            uv.insert(uv.end(), {c.u, 0.5f});
            uv2.insert(uv2.end(), {q.flipLightmapU ? 1 - c.u : c.u, 0.5f});
        }
    }
    s.vertexCount = static_cast<int32_t>(s.vertices.size());
    // Packed (u, v) pairs in storage with room for 12 bytes a vertex, as the loader leaves them.
    s.texCoords.assign(s.vertices.size(), Vec3{});
    s.texCoords2.assign(s.vertices.size(), Vec3{});
    std::memcpy(s.texCoords.data(), uv.data(), uv.size() * sizeof(float));
    std::memcpy(s.texCoords2.data(), uv2.data(), uv2.size() * sizeof(float));
    buildBatches(s);  // also whitens the colours
    return s;
}

struct Render : ::testing::Test {
    std::vector<GLuint> textures;

    void SetUp() override {
        glWindow(Size, Size);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // The viewer's fixed state.
        glClearColor(0.1f, 0.2f, 0.5f, 0.0f);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
    }
    void TearDown() override {
        glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        glDisable(GL_LIGHTING);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        const float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    }

    // A texture of one row of texels given left to right, uncompressed so that texels read back exactly.
    int32_t texture(const std::vector<Rgb>& texels) {
        std::vector<uint8_t> bytes;
        for (const Rgb& t : texels)
            for (int c : t) bytes.push_back(static_cast<uint8_t>(c));
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, static_cast<GLsizei>(texels.size()), 1, 0, GL_RGB, GL_UNSIGNED_BYTE,
                     bytes.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        textures.push_back(name);
        return static_cast<int32_t>(name);
    }

    // Fills the framebuffer with something the renderer must clear away.
    static void dirty() {
        glClearColor(1, 0, 1, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0.1f, 0.2f, 0.5f, 0.0f);
    }

    static std::vector<Rgb> pixels() {
        auto bytes = readBackBuffer(Size, Size);
        std::vector<Rgb> out;
        for (size_t i = 0; i < bytes.size(); i += 3) out.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
        return out;
    }
};

std::string show(const Rgb& c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

}  // namespace

TEST_F(Render, EachPixelIsTheBaseTexelTimesTheLightmapTexel) {
    struct Case {
        const char* what;
        std::optional<Rgb> base, lightmap;  // nullopt: the slot holds 0
        Rgb vertexColour;
        Rgb expected;
    };
    const Rgb base{200, 100, 50}, lightmap{128, 255, 64};
    std::vector<Case> cases = {
        {"both textures", base, lightmap, White, {100, 100, 13}},
        // REPLACE ignores the colour in pass 0; MODULATE multiplies pass 1's lightmap by it.
        {"grey vertex colour", base, White, {128, 128, 128}, {100, 50, 25}},
        {"base slot holding 0 shows white", std::nullopt, lightmap, White, lightmap},
        {"lightmap slot holding 0 leaves pass 0's texel", base, std::nullopt, White, base},
        {"no textures at all", std::nullopt, std::nullopt, White, White},
    };
    for (const Case& c : cases) {
        AppState s = sceneOf({{-0.8f, -0.8f, 0.8f, 0.8f, 3, 5}});
        if (c.base) s.baseTextures[3] = texture({*c.base});
        if (c.lightmap) s.lightmapTextures[5] = texture({*c.lightmap});
        for (Color4& colour : s.colors)
            colour = {{c.vertexColour[0] / 255.0f, c.vertexColour[1] / 255.0f, c.vertexColour[2] / 255.0f, 1}};
        dirty();
        renderScene(s);
        Rgb centre = readPixel(Size / 2, Size / 2);
        EXPECT_TRUE(near(centre, c.expected, 2)) << c.what << ": " << show(centre);
        EXPECT_TRUE(near(readPixel(1, 1), Clear, 1)) << c.what << ": outside the quad";
    }
}

TEST_F(Render, SlotsOutsideTheirTablesDrawLikeUnloadedOnes) {
    // The slots at both ends of both tables (what a read just past one would find) hold a red
    // texture; the slot used with the out-of-range one holds 0. The run must come out white.
    // (Base slot -1 is not among them: a leading run of it joins the sentinel and is not drawn.)
    struct Case {
        int32_t slot, lightmapSlot;
    };
    for (Case c : {Case{256, 1}, Case{-2, 1}, Case{100000, 1}, Case{1, 9}, Case{1, -1}, Case{1, 1 << 30}}) {
        AppState s = sceneOf({{-0.8f, -0.8f, 0.8f, 0.8f, c.slot, c.lightmapSlot}});
        const int32_t red = texture({{255, 0, 0}});
        s.baseTextures[0] = s.baseTextures[255] = red;
        s.lightmapTextures[0] = s.lightmapTextures[8] = red;
        dirty();
        renderScene(s);
        Rgb centre = readPixel(Size / 2, Size / 2);
        EXPECT_TRUE(near(centre, White, 1)) << "slots " << c.slot << ", " << c.lightmapSlot << ": " << show(centre);
    }
}

TEST_F(Render, EachBatchDrawsItsRunWithItsOwnTexturesAndCoordinates) {
    // Two-texel textures: each half of a quad samples one texel. The lightmap's coordinates run the
    // other way, so pass 1 shows whether it reads the second coordinate set.
    AppState s = sceneOf({{-1, -1, 0, 1, 3, 1, true}, {0, -1, 1, 1, 7, 2, false}});
    ASSERT_EQ(s.batchCount, 2);
    const Rgb yellow{255, 255, 0}, cyan{0, 255, 255};
    s.baseTextures[3] = texture({yellow, cyan});
    s.baseTextures[7] = texture({{255, 255, 255}, {0, 0, 255}});
    s.lightmapTextures[1] = texture({{255, 128, 255}, {128, 255, 255}});
    s.lightmapTextures[2] = texture({{128, 128, 128}, {255, 255, 255}});
    dirty();
    renderScene(s);
    struct Probe {
        int x;
        Rgb expected;
    };
    for (Probe p : {Probe{8, {128, 255, 0}},     // yellow x the lightmap's right texel
                    Probe{24, {0, 128, 255}},    // cyan x its left texel
                    Probe{40, {128, 128, 128}},  // white x grey
                    Probe{56, {0, 0, 255}}}) {   // blue x white
        Rgb got = readPixel(p.x, Size / 2);
        EXPECT_TRUE(near(got, p.expected, 2)) << "x " << p.x << ": " << show(got);
    }
}

TEST_F(Render, WithNoBatchesOrNoVerticesOnlyTheClearColourRemains) {
    AppState noBatches = sceneOf({{-0.8f, -0.8f, 0.8f, 0.8f, 0, 0}});
    noBatches.batchCount = 0;
    // A table that says one batch over buffers that are empty: nothing may be read.
    AppState noVertices;
    noVertices.batches = {{0, 0, -1, 0}, {0, 6, 0, 0}};
    noVertices.batchCount = 1;
    for (AppState* s : {&noBatches, &noVertices}) {
        dirty();
        renderScene(*s);
        for (const Rgb& p : pixels()) ASSERT_TRUE(near(p, Clear, 1)) << show(p);
    }
}

TEST_F(Render, WireframeDrawsOnlyTheEdgesEachMultipliedByTheLightmap) {
    AppState s = sceneOf({{-0.5f, -0.5f, 0.5f, 0.5f, 0, 0}});
    const Rgb lightmap{128, 255, 64};
    s.lightmapTextures[0] = texture({lightmap});
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    dirty();
    renderScene(s);
    // A pixel on one edge is multiplied once; on the shared diagonal, and where edges meet, once
    // for every line drawn through it.
    auto power = [&](int k) {
        Rgb c{255, 255, 255};
        for (int i = 0; i < k; ++i)
            for (int ch = 0; ch < 3; ++ch) c[ch] = c[ch] * lightmap[ch] / 255;
        return c;
    };
    int once = 0, more = 0, clear = 0;
    for (const Rgb& p : pixels()) {
        if (near(p, Clear, 1))
            ++clear;
        else if (near(p, power(1), 2))
            ++once;
        else if (near(p, power(2), 2) || near(p, power(3), 2))
            ++more;
        else
            ADD_FAILURE() << "neither line nor clear: " << show(p);
    }
    EXPECT_GT(once, 3 * 30);  // four edges of about 32 pixels each
    EXPECT_GT(more, 20);      // the diagonal, drawn by both triangles
    EXPECT_EQ(once + more + clear, Size * Size);
    EXPECT_TRUE(near(readPixel(40, 40), Clear, 1)) << "inside a triangle, off its edges";
}

TEST_F(Render, WithLightingPassOneMultipliesByTheLitColour) {
    // No lights are on, so the lit colour is the scene's ambient times the material's.
    glEnable(GL_LIGHTING);
    const float sceneAmbient[4] = {1, 1, 1, 1}, materialAmbient[4] = {0.5f, 0.25f, 1, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, sceneAmbient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, materialAmbient);
    AppState s = sceneOf({{-0.8f, -0.8f, 0.8f, 0.8f, 0, 0}});
    s.baseTextures[0] = texture({{200, 100, 50}});
    s.lightmapTextures[0] = texture({{128, 255, 64}});
    dirty();
    renderScene(s);
    Rgb centre = readPixel(Size / 2, Size / 2);
    // 200 x 128/255 x 0.5, 100 x 1 x 0.25, 50 x 64/255 x 1: the base texel itself is not lit.
    EXPECT_TRUE(near(centre, {50, 25, 13}, 2)) << show(centre);
}

TEST_F(Render, LeavesBlendingTexturingAndTheArraysOffAndTheLastLightmapBound) {
    AppState s = sceneOf({{-1, -1, 0, 1, 0, 1}, {0, -1, 1, 1, 1, 2}});
    s.baseTextures[0] = texture({{200, 100, 50}});
    s.baseTextures[1] = texture({{20, 100, 50}});
    s.lightmapTextures[1] = texture({{128, 128, 128}});
    s.lightmapTextures[2] = texture({{64, 64, 64}});
    glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    renderScene(s);
    for (GLenum cap : {GL_BLEND, GL_TEXTURE_2D, GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY,
                       GL_TEXTURE_COORD_ARRAY})
        EXPECT_FALSE(glIsEnabled(cap)) << std::hex << cap;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, s.lightmapTextures[2]);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
