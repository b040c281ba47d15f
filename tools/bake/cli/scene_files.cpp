// Prints the scene's file names from the format header, one a line, so that the build knows what
// a bake writes without naming the files again.
#include <cstdio>

#include "scene/format.h"

int main() {
    for (const orsk::GeometryFile& file : orsk::GeometryFiles) std::printf("%s\n", file.name);
    for (const orsk::TextureFile& file : orsk::TextureFiles) std::printf("%s\n", file.name);
    return 0;
}
