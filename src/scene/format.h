// The scene on disk, as the viewer reads it and every tool writes it: seven little-endian
// per-vertex files and four TGA textures, side by side in one directory. The one place that
// names them; it depends on nothing, so the baker, the bench and the tests can include it too.
#pragma once

namespace orsk {

// One per-vertex file. A vertex's record in the file is `recordBytes` long; the viewer's buffer
// keeps `bufferBytes` a vertex (the texture coordinates have room for three floats but hold
// packed (u, v) pairs, so the file is read into the first two thirds of the buffer).
struct GeometryFile {
    const char* name;
    int recordBytes;
    int bufferBytes;
};

// In the order the viewer reads them; the vertex count comes from the first.
enum GeometryFileIndex : int {
    VerticesFile,
    NormalsFile,
    ColorsFile,
    TexCoordsFile,
    TextureIdFile,
    TexCoords2File,
    Texture2IdFile,
    GeometryFileCount
};

inline constexpr GeometryFile GeometryFiles[GeometryFileCount] = {
    {"Vertices.sng", 12, 12},    // x, y, z as 32-bit floats
    {"Normals.sng", 12, 12},     // x, y, z
    {"Colors.sng", 16, 16},      // red, green, blue, alpha (the viewer draws white)
    {"TexCoords.sng", 8, 12},    // base texture u, v
    {"TextureId.sng", 4, 4},     // base texture slot, signed 32-bit
    {"TexCoords2.sng", 8, 12},   // lightmap u, v
    {"Texture2Id.sng", 4, 4},    // lightmap slot, signed 32-bit
};

// One texture and the slot it fills: a base texture slot, or a lightmap slot.
struct TextureFile {
    const char* name;
    bool lightmap;
    int slot;
};

enum TextureFileIndex : int { WallTexture, GroundTexture, RoofTexture, LightmapTexture, TextureFileCount };

inline constexpr TextureFile TextureFiles[TextureFileCount] = {
    {"wall.tga", false, 0},
    {"ground.tga", false, 1},
    {"roof.tga", false, 2},
    {"lightmap.tga", true, 0},
};

// Base slots the scene's textures fill (one batch each in a well-made scene).
inline constexpr int SceneBaseSlots = 3;

}  // namespace orsk
