// Writes light.json, irradiance.f32 and lit.u8 for the reference renderer.
#include "output/light_data.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "scene/format.h"

namespace orsk::bake {

namespace {

// Nine significant digits are enough for a reader to get back exactly the same float, so the
// outside renderer works from the baker's own values. The longest finite result, such as
// -1.17549435e-38, fits the buffer easily.
std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

std::string triple(Vec3 value) {
    char text[96];
    std::snprintf(text, sizeof text, "[%.9g, %.9g, %.9g]", static_cast<double>(value.x), static_cast<double>(value.y),
                  static_cast<double>(value.z));
    return text;
}

// Nothing is escaped, so the text must hold no quote, backslash or control character.
std::string quoted(const char* text) { return std::string("\"") + text + "\""; }

}  // namespace

// The JSON is put together by hand, in one pass. Names of the scene's files come from the format
// tables, so light.json follows them when they change.
std::vector<FileBlob> encodeLightData(const Surfaces& surfaces, const LightSettings& settings, const Lightmap& lightmap) {
    std::string json = "{\n  \"files\": {";
    for (int i = 0; i < GeometryFileCount; ++i)
        json += (i ? ", " : "") + quoted(GeometryFiles[i].name) + ": " + std::to_string(GeometryFiles[i].recordBytes);
    json += "},\n  \"vertices\": " + quoted(GeometryFiles[VerticesFile].name) +
            ",\n  \"normals\": " + quoted(GeometryFiles[NormalsFile].name) +
            ",\n  \"lightmapCoords\": " + quoted(GeometryFiles[TexCoords2File].name) +
            ",\n  \"baseSlots\": " + quoted(GeometryFiles[TextureIdFile].name) +
            ",\n  \"lightmap\": " + quoted(TextureFiles[LightmapTexture].name) +
            ",\n  \"irradiance\": " + quoted(IrradianceFile) +
            ",\n  \"lit\": " + quoted(LitFile) +
            ",\n  \"lightmapSize\": " + std::to_string(lightmap.size) +
            ",\n  \"bounces\": " + std::to_string(settings.bounces) +
            ",\n  \"sunDirection\": " + triple(sunDirection(settings.sunAzimuth, settings.sunElevation)) +
            ",\n  \"sunIrradiance\": " + triple(settings.sunIrradiance) +
            ",\n  \"sunRadius\": " + number(settings.sunRadius) +
            ",\n  \"skyIrradiance\": " + triple(settings.skyIrradiance) +
            ",\n  \"horizonRadiance\": " + triple(skyRadiance(settings, {0, -1, 0})) +
            ",\n  \"lights\": [";
    // The comma goes before each entry except the first, which leaves none trailing. With no
    // lights the list closes on the same line as "[]".
    for (size_t i = 0; i < surfaces.lights.size(); ++i) {
        const SurfaceLight& light = surfaces.lights[i];
        // Any kind that is neither directional nor spot is written as a point light.
        const char* kind = light.kind == LightKind::Directional ? "directional" : light.kind == LightKind::Spot ? "spot" : "point";
        json += std::string(i ? "," : "") + "\n    {\"kind\": " + quoted(kind) + ", \"position\": " + triple(light.position) +
                ", \"direction\": " + triple(light.direction) + ", \"intensity\": " + triple(light.intensity) +
                ", \"innerCone\": " + number(light.innerCone) + ", \"outerCone\": " + number(light.outerCone) + "}";
    }
    json += std::string(surfaces.lights.empty() ? "" : "\n  ") + "],\n  \"materials\": [";
    for (size_t i = 0; i < surfaces.materials.size(); ++i) {
        const SurfaceMaterial& material = surfaces.materials[i];
        json += std::string(i ? "," : "") + "\n    {\"albedo\": " + triple(material.albedo) +
                ", \"emission\": " + triple(material.emission) +
                // Every material is one-sided to the light passes: a surface seen from both sides
                // comes as two triangles, one a side.
                ", \"doubleSided\": false}";
    }
    json += "\n  ],\n  \"triangleMaterial\": [";
    // Breaks the line after each 32 numbers: i = 31 follows a plain comma, i = 32 starts a new
    // line. The position in the list is the triangle's index, so none may be skipped.
    for (size_t i = 0; i < surfaces.triangles.size(); ++i)
        json += (i ? (i % 32 ? ", " : ",\n    ") : "\n    ") + std::to_string(surfaces.triangles[i].material);
    json += "\n  ]\n}\n";

    // Four bytes for each float of the irradiance.
    std::vector<uint8_t> irradiance(lightmap.irradiance.size() * 4);
    for (size_t i = 0; i < lightmap.irradiance.size(); ++i) {
        uint32_t word;
        std::memcpy(&word, &lightmap.irradiance[i], 4);
        // Shifting takes the low byte first whatever the machine's own byte order: 1.0f is the
        // word 0x3f800000 and is stored as 00 00 80 3f.
        for (int b = 0; b < 4; ++b) irradiance[4 * i + static_cast<size_t>(b)] = static_cast<uint8_t>(word >> (8 * b));
    }
    // A copy, since the 2s below belong to the file only; the lightmap's own flags stay as they
    // were.
    std::vector<uint8_t> lit = lightmap.lit;
    // nearUnseen is read at the same index, so it must be at least as long as lit. A texel that
    // took no samples stays 0 even when it is near an unseen part.
    for (size_t i = 0; i < lit.size(); ++i)
        if (lit[i] && lightmap.nearUnseen[i]) lit[i] = 2;
    // The text goes out as its characters alone, with no terminating zero.
    return {{LightDataFile, std::vector<uint8_t>(json.begin(), json.end())},
            {IrradianceFile, std::move(irradiance)},
            {LitFile, lit}};
}

}  // namespace orsk::bake
