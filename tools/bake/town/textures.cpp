// Generates tileable stone, cobble and roof tile textures from hashed noise.
#include "town/textures.h"

#include <algorithm>
#include <cmath>

#include "base/parallel.h"

namespace orsk::bake {

namespace {

// Computes three square tiling images, handing their lines to parallelFor. Colours come from
// hashes of integer coordinates and a salt, with no stored random state, so they do not depend on
// how lines are shared between threads. Stone, tile and noise lattice coordinates are wrapped
// before hashing, which makes opposite image edges meet. In the wall and ground images a distance
// to the nearest joint blends joint and stone colour; tone per stone or tile and noise are
// multiplied in, and put() clamps the result to bytes.
uint32_t hash(uint32_t x, uint32_t y, uint32_t salt) {
    uint32_t mixed = x * 0x8da6b343u ^ y * 0xd8163841u ^ salt * 0xcb1ab31fu;
    mixed ^= mixed >> 15;
    mixed *= 0x2c1b3c6du;
    mixed ^= mixed >> 12;
    mixed *= 0x297a2d39u;
    mixed ^= mixed >> 15;
    return mixed;
}

// 24 bits fit a float exactly, so the result stays below 1. Callers rely on this when they scale
// and truncate: rnd * 3 gives 0, 1 or 2.
float rnd(uint32_t x, uint32_t y, uint32_t salt) {
    return static_cast<float>(hash(x, y, salt) & 0xffffff) / static_cast<float>(0x1000000);
}

// Value noise that wraps with the given period, so textures tile.
float noise(float x, float y, int period, uint32_t salt) {
    float fx = std::floor(x), fy = std::floor(y);
    int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    float tx = x - fx, ty = y - fy;
    // These weights have zero slope at both ends, so no creases show along the lattice lines.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    // Wrapping makes the corner after the last one the first again; adding the period keeps a
    // negative remainder in range.
    auto at = [&](int a, int b) {
        return rnd(static_cast<uint32_t>(((a % period) + period) % period),
                   static_cast<uint32_t>(((b % period) + period) % period), salt);
    };
    float a = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
    float b = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
    return a + (b - a) * ty;
}

// Each octave doubles the period and halves the amplitude, and dividing by the summed amplitudes
// keeps the result in 0..1. Size 512 with basePeriod 8 gives periods 8 to 256, six octaves. `size`
// must be at least twice `basePeriod`, or no octave runs and the division is 0 / 0.
float fbm(float x, float y, int size, int basePeriod, uint32_t salt) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int period = basePeriod; period <= size / 2; period *= 2) {
        float scale = static_cast<float>(period) / static_cast<float>(size);
        sum += amp * noise(x * scale, y * scale, period, salt + static_cast<uint32_t>(period));
        norm += amp;
        amp *= 0.5f;
    }
    return sum / norm;
}

void put(Image& image, int x, int y, Vec3 colour) {
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 3;
    // Adding 0.5 before the cast rounds to the nearest byte: 0.5 becomes 128. Clamping first
    // matters, as tones above 1 can push a colour out of range.
    auto toByte = [](float value) { return static_cast<uint8_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f); };
    image.rgb[i] = toByte(colour.x);
    image.rgb[i + 1] = toByte(colour.y);
    image.rgb[i + 2] = toByte(colour.z);
}

Image blank(int size) {
    Image image;
    image.width = image.height = size;
    image.rgb.assign(static_cast<size_t>(size) * static_cast<size_t>(size) * 3, 0);
    return image;
}

float smooth(float e0, float e1, float x) {
    float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

}  // namespace

Image makeWallTexture(int size, int threads) {
    // Sandstone ashlar: eight courses per repeat, blocks of varying length.
    Image image = blank(size);
    const int rows = 8, units = 16;
    const float rowH = static_cast<float>(size) / rows, unit = static_cast<float>(size) / units;
    const float mortar = rowH * 0.07f;
    std::vector<std::vector<int>> courseJoints(rows);
    std::vector<int> courseOfLine(static_cast<size_t>(size), 0);
    for (int row = 0; row < rows; ++row) {
        // Joints of this course, 3..5 units apart, wrapping round the repeat.
        std::vector<int>& joints = courseJoints[static_cast<size_t>(row)];
        joints = {0};
        while (true) {
            // Starting at 0, steps of 4, 5 and 3 units give joints 0, 4, 9 and 12. A further step
            // of 3 would reach 15, past the limit of 14, so the loop ends and 16 closes the
            // course. The limit keeps the last block at least 2 units long.
            int blockUnits = 3 + static_cast<int>(rnd(static_cast<uint32_t>(row), static_cast<uint32_t>(joints.size()), 12) * 3.0f);
            int next = joints.back() + std::min(blockUnits, 5);
            if (next > units - 2) break;
            joints.push_back(next);
        }
        joints.push_back(units);
        // Integer bounds assign each image line to exactly one course, even when `size` is not a
        // multiple of 8.
        for (int y = row * size / rows; y < (row + 1) * size / rows; ++y) courseOfLine[static_cast<size_t>(y)] = row;
    }
    parallelFor(static_cast<size_t>(size), threads, [&](size_t line) {
        const int y = static_cast<int>(line), row = courseOfLine[line];
        const std::vector<int>& joints = courseJoints[static_cast<size_t>(row)];
        // Shifting each course by whole units varies where its joints fall. The fmod below wraps
        // the shifted position, so a block cut by the image edge keeps its index, and with it its
        // tone, on both sides.
        const float offset = std::floor(rnd(static_cast<uint32_t>(row), 0, 11) * units) * unit;
        const float fy = static_cast<float>(y) + 0.5f - static_cast<float>(row) * rowH;
        for (int x = 0; x < size; ++x) {
            float px = std::fmod(static_cast<float>(x) + 0.5f + offset, static_cast<float>(size));
            size_t block = 0;
            while (block + 2 < joints.size() && px >= static_cast<float>(joints[block + 1]) * unit) ++block;
            float fx0 = px - static_cast<float>(joints[block]) * unit;
            float fx1 = static_cast<float>(joints[block + 1]) * unit - px;
            // Distance in pixels to the nearest joint line. At size 512 a course is 64 high and
            // `mortar` is 4.48: below 2.7 pixels the joint colour shows alone, from 4.48 the stone
            // does, and its darker rim fades out at 12.16.
            float edge = std::min({fy, rowH - fy, fx0, fx1});
            float tone = 0.86f + 0.26f * rnd(static_cast<uint32_t>(row), static_cast<uint32_t>(block), 13);
            float mottle = fbm(static_cast<float>(x), static_cast<float>(y), size, 8, 14);
            float grain = rnd(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 15);
            Vec3 stone = Vec3{0.80f, 0.70f, 0.54f} * (tone * (0.82f + 0.3f * mottle + 0.06f * grain));
            float bevel = 0.82f + 0.18f * smooth(mortar, mortar + rowH * 0.12f, edge);
            Vec3 joint{0.52f, 0.49f, 0.44f};
            float stoneShare = smooth(mortar * 0.6f, mortar, edge);
            put(image, x, y, joint * (0.9f + 0.2f * grain) * (1 - stoneShare) + stone * bevel * stoneShare);
        }
    });
    return image;
}

Image makeGroundTexture(int size, int threads) {
    // Cobbles: a wrapped Voronoi pattern, stones darker towards their joints.
    Image image = blank(size);
    const int cells = 16;
    const float cell = static_cast<float>(size) / cells;
    parallelFor(static_cast<size_t>(size), threads, [&](size_t line) {
        const int y = static_cast<int>(line);
        for (int x = 0; x < size; ++x) {
            float px = (static_cast<float>(x) + 0.5f) / cell, py = (static_cast<float>(y) + 0.5f) / cell;
            int cx = static_cast<int>(px), cy = static_cast<int>(py);
            float d1 = 1e9f, d2 = 1e9f;
            uint32_t id = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    // The hash takes the wrapped cell but the position the unwrapped one, so a
                    // stone across the image edge keeps its shape and tone. Points stay within
                    // 0.2..0.8 of their cell: the pixel's own cell has one at most 1.13 away,
                    // while points two cells off are at least 1.2 away, so the nearest is found in
                    // this 3 x 3 block.
                    int gx = cx + i, gy = cy + j;
                    uint32_t wx = static_cast<uint32_t>((gx % cells + cells) % cells);
                    uint32_t wy = static_cast<uint32_t>((gy % cells + cells) % cells);
                    float sx = static_cast<float>(gx) + 0.2f + 0.6f * rnd(wx, wy, 21);
                    float sy = static_cast<float>(gy) + 0.2f + 0.6f * rnd(wx, wy, 22);
                    float distance = std::hypot(px - sx, py - sy);
                    if (distance < d1) {
                        d2 = d1;
                        d1 = distance;
                        // Unique per stone, since wy stays below 16 and so below the factor 131.
                        id = wx * 131u + wy;
                    } else if (distance < d2) {
                        d2 = distance;
                    }
                }
            float gap = d2 - d1;  // 0 on the joint between two stones
            float tone = 0.8f + 0.35f * rnd(id, 0, 23);
            float mottle = fbm(static_cast<float>(x), static_cast<float>(y), size, 8, 24);
            float grain = rnd(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 25);
            Vec3 stone = Vec3{0.60f, 0.57f, 0.52f} * (tone * (0.85f + 0.25f * mottle + 0.05f * grain));
            float round = 0.78f + 0.22f * smooth(0.05f, 0.45f, gap);
            Vec3 joint = Vec3{0.36f, 0.33f, 0.28f} * (0.85f + 0.3f * mottle);
            float stoneShare = smooth(0.04f, 0.12f, gap);
            put(image, x, y, joint * (1 - stoneShare) + stone * round * stoneShare);
        }
    });
    return image;
}

Image makeRoofTexture(int size, int threads) {
    // Clay tiles: eight rows per repeat, each row half a tile offset, the
    // lower edge of each row casting a thin shadow on the row beneath.
    Image image = blank(size);
    // The row count has to stay even: row 7 is shifted and row 0 is not, so the half-tile
    // alternation carries on across the repeat.
    const int rows = 8, perRow = 8;
    const float rowH = static_cast<float>(size) / rows, tileW = static_cast<float>(size) / perRow;
    parallelFor(static_cast<size_t>(size), threads, [&](size_t line) {
        const int y = static_cast<int>(line);
        int row = static_cast<int>(static_cast<float>(y) / rowH);
        float fy = (static_cast<float>(y) + 0.5f - static_cast<float>(row) * rowH) / rowH;  // 0 = lower edge
        for (int x = 0; x < size; ++x) {
            float shift = (row % 2) ? tileW * 0.5f : 0.0f;
            // At size 512 the shift is 32. In an odd row x = 0 gives 32.5 and x = 480 wraps to
            // 0.5, both in tile 0, so the two halves of the cut tile share one tone.
            float px = std::fmod(static_cast<float>(x) + 0.5f + shift, static_cast<float>(size));
            int tile = static_cast<int>(px / tileW);
            float fx = (px - static_cast<float>(tile) * tileW) / tileW;
            float tone = 0.85f + 0.3f * rnd(static_cast<uint32_t>(row), static_cast<uint32_t>(tile), 31);
            float mottle = fbm(static_cast<float>(x), static_cast<float>(y), size, 8, 32);
            float grain = rnd(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 33);
            // The sine is 0 at a tile's sides and 1 in its middle, which shades the flat image as
            // if the tile were rounded.
            float barrel = 0.72f + 0.28f * std::sin(fx * 3.14159265f);
            float lip = 0.55f + 0.45f * smooth(0.0f, 0.12f, fy);        // shadow under the row above
            float rise = 0.9f + 0.1f * fy;
            Vec3 clay = Vec3{0.70f, 0.33f, 0.22f} * (tone * (0.85f + 0.25f * mottle + 0.05f * grain));
            put(image, x, y, clay * (barrel * lip * rise));
        }
    });
    return image;
}

}  // namespace orsk::bake
