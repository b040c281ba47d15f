// The model files the launcher offers in its file dialog: what Assimp reads here, as its
// GetExtensionList gives it, less the files that hold no meshes.
#pragma once

#include <string_view>

namespace orsk::open {

// Left out of Assimp's list: animations and cameras only (*.bvh, *.md5anim, *.md5camera), and
// *.xml, which would offer every XML file (the Ogre meshes it means end in .mesh.xml).
inline constexpr std::string_view ModelPatterns[] = {
    "*.3d",   "*.3ds",      "*.3mf",  "*.ac",      "*.ac3d", "*.acc",  "*.amf",   "*.ase",  "*.ask",
    "*.assbin", "*.b3d",    "*.blend", "*.bsp",    "*.cob",  "*.csm",  "*.dae",   "*.dxf",  "*.enff",
    "*.fbx",  "*.glb",      "*.gltf", "*.hmp",     "*.ifc",  "*.ifczip", "*.iqm", "*.irr",  "*.irrmesh",
    "*.lwo",  "*.lws",      "*.lxo",  "*.md2",     "*.md3",  "*.md5mesh", "*.mdc", "*.mdl", "*.mesh",
    "*.mesh.xml", "*.mot",  "*.ms3d", "*.ndo",     "*.nff",  "*.obj",  "*.off",   "*.ogex", "*.pk3",
    "*.ply",  "*.pmx",      "*.prj",  "*.q3o",     "*.q3s",  "*.raw",  "*.scn",   "*.sib",  "*.smd",
    "*.step", "*.stl",      "*.stp",  "*.ter",     "*.uc",   "*.vta",  "*.x",     "*.x3d",  "*.x3db",
    "*.xgl",  "*.zae",      "*.zgl",
};

inline constexpr std::string_view LeftOutPatterns[] = {"*.bvh", "*.md5anim", "*.md5camera", "*.xml"};

}  // namespace orsk::open
