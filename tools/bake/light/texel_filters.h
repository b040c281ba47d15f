// Per-texel buffers of the lightmap atlas and the filters run over them: dilation, smoothing and
// quantising.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "unwrap/atlas.h"
#include "base/vecmath.h"

namespace orsk::bake {

// Allocates zeroed memory with calloc, which for buffers this large gets
// fresh pages from the kernel that are zero already: no serial clearing, and
// each page is first touched (and faulted in) by the worker thread that
// writes it. Value-initialisation is left to calloc, so T must be all-zero
// bits when value-initialised.
template <class T>
struct ZeroedAllocator {
    static_assert(std::is_trivially_copyable_v<T>);
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(size_t count) {
        void* memory = std::calloc(count, sizeof(T));
        if (!memory) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, size_t) { std::free(memory); }
    template <class U>
    void construct(U*) {}
    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

// A per-texel buffer of the atlas, row by row, zero to start with.
template <class T>
using TexelBuffer = std::vector<T, ZeroedAllocator<T>>;

// Where texel (x, y) of an atlas `size` texels wide sits in a TexelBuffer.
inline size_t texelIndex(int size, int x, int y) {
    return static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x);
}

// The texels x0 <= x < x1, y0 <= y < y1.
struct TexelRect {
    int x0, y0, x1, y1;
    bool contains(int x, int y) const { return x >= x0 && y >= y0 && x < x1 && y < y1; }
};

// Marks in a `filled` buffer; lit texels start out Filled.
enum FillMark : uint8_t { Unfilled = 0, Filled = 1, Queued = 2 };

// Fills the Unfilled texels inside `area` ring by ring from their Filled
// 8-neighbours, so filtering next to a chart edge reads the edge. A ring's
// values are all taken before any is stored, so the order of the texels
// within a ring does not matter.
void dilate(TexelBuffer<Vec3>& image, TexelBuffer<uint8_t>& filled, int size, TexelRect area);

// Every chart's allocation (Chart::owns) on its own; they do not overlap, so
// charts are filled side by side.
void dilateCharts(TexelBuffer<Vec3>& image, TexelBuffer<uint8_t>& filled, const Atlas& atlas, int threads);

// Bits of a texel's wall mask: a surface stands between its middle and that neighbour's; or a
// surface cuts the part of the texel its samples come from.
enum WallBit : uint8_t { WallLeft = 1, WallRight = 2, WallDown = 4, WallUp = 8, WallSplit = 16 };

// The mean of the lit texels in the 3x3 block round lit texel (x, y) that lie
// inside `chart`, the centre counted twice, leaving out neighbours behind a
// wall (walls[texel], WallBit; a diagonal one if either side is walled), split
// neighbours, and neighbours whose value (the sum of its channels) differs from
// the texel's by more than `contrast` times the two's sum plus `step`. Opposite
// neighbours are taken in pairs, both or neither, and not where the two differ
// so, so an even slope of the light keeps its value; nor a pair the light falls through, each
// step beyond half `contrast` alone, unless its darker end is under a third of `step` (a falloff, not
// noise, whose mean would lift the middle). A split texel is not smoothed.
Vec3 smoothedAt(const TexelBuffer<Vec3>& image, const TexelBuffer<uint8_t>& lit, const TexelBuffer<uint8_t>& walls,
                int size, TexelRect chart, int x, int y, float contrast, float step);

// 8-bit RGB, rounded to nearest, of colours in 0..1 (clamped), on up to
// `threads` threads a row at a time.
std::vector<uint8_t> quantise(const TexelBuffer<Vec3>& colour, int size, int threads);

}  // namespace orsk::bake
