// What a bake's lightmap costs in memory, what the machine can give, and the refusal when it cannot.
#pragma once

#include <cstdint>
#include <string>

namespace orsk::bake {

// The bake's peak memory grows with the lightmap's texels: the atlas's buffers of light, normals,
// positions and their filtered copies. Peak resident sizes of the town's and the sample house's
// bakes (GNU time's "maximum resident set size") at 1024..8192 fit this within a tenth.
inline constexpr uint64_t BakeBytesPerTexel = 160;
inline constexpr uint64_t BakeFixedBytes = uint64_t{320} << 20;

// Bytes a bake with a lightmap of size x size texels needs at its peak, besides the model's own.
uint64_t lightmapBakeBytes(int lightmapSize);

// Bytes this process may still take: the least of the machine's available memory, its control
// group's room and its address-space and data-size limits.
uint64_t availableMemoryBytes();

// Empty when a bake of this lightmap size (with modelBytes more for the model) fits in
// `available`; else one line naming the need, what is available and the largest size that fits.
std::string memoryRefusal(int lightmapSize, uint64_t modelBytes, uint64_t available);

// Throws std::runtime_error with the refusal when the machine has too little memory for the bake.
void checkMemoryForBake(int lightmapSize, uint64_t modelBytes = 0);

// The --help lines that state the need at each lightmap size.
std::string lightmapMemoryHelp();

}  // namespace orsk::bake
