// File queries the viewer makes of the platform, kept free of the window toolkit.
#pragma once

#include <string>

namespace orsk {

// True for a regular file, or a link to one, at exactly this path whose name does not begin with
// a dot (our hidden files); never for a directory or anything else.
bool fileExists(const std::string& path);

}  // namespace orsk
