// File queries on std::filesystem.
#include "platform/files.h"

#include <filesystem>
#include <system_error>

namespace orsk {

bool fileExists(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path p(path);
    const std::string name = p.filename().string();
    if (name.empty() || name.front() == '.') return false;
    std::error_code ec;
    // status() follows links, so a link counts as the file it points at.
    return fs::is_regular_file(fs::status(p, ec));
}

}  // namespace orsk
