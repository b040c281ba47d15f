// Reads a model file of any format Assimp knows into a Model: node transforms applied, faces
// triangulated, lines and points dropped, y up, textures decoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import/model.h"

namespace orsk::bake {

// Which of the file's axes points up (Y and Z: +y and +z).
enum class UpAxis { FromFile, X, MinusX, Y, MinusY, Z, MinusZ };

// "+x" ... "-z" (also "x", "y", "z"); FromFile for anything else.
UpAxis upAxisNamed(const std::string& name);
std::string upAxisName(UpAxis axis);

struct ImportResult {
    Model model;
    float metresPerUnit = 1;  // the file's length unit, where it says (else metres)
    UpAxis up = UpAxis::Y;    // the file's axis that was turned to the viewer's +y
    std::string upReason;     // why that one: "Blender files are Z-up"
    bool emissionIsLight = false;  // the format's emissive colour means light, not a shading term
    std::string format;       // the format's name, as a user knows it ("glTF", "OBJ")
};

// Throws std::runtime_error with a one-line message when the file cannot be read, has no
// triangles, or has coordinates that are not numbers or are too large to place. The file is
// read in a child process, so a reader that crashes or hangs on it is an error like any other.
ImportResult importModel(const std::string& path, UpAxis up = UpAxis::FromFile);

// The same in this process.
ImportResult importModelHere(const std::string& path, UpAxis up = UpAxis::FromFile);

// The same from bytes in memory; `hint` is the format's usual file extension ("glb", "obj").
// Textures can only come from inside the file.
ImportResult importModelFromMemory(const std::vector<uint8_t>& bytes, const std::string& hint,
                                   UpAxis up = UpAxis::FromFile);

// Largest coordinate magnitude accepted in a file, in its own units.
inline constexpr float LargestCoordinate = 1e12f;

}  // namespace orsk::bake
