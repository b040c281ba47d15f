// The diagnostic log.
#include "core/log.h"

#include <cstdio>

#include "platform/files.h"

namespace orsk {

void writeLog(const std::string& directory, const std::string& message) {
    const std::string path = directory + "/" + LogFileName;
    // Exactly CR LF, appended, so earlier runs' lines stay.
    if (appendToFile(path, message + "\r\n")) return;
    // A read-only directory, a full disk: say it on stderr and go on.
    std::fprintf(stderr, "orsk-multipass: cannot write %s: %s\n", path.c_str(), message.c_str());
}

}  // namespace orsk
