// The diagnostic log.
#include "app/log.h"

#include <cstdio>
#include <fstream>

namespace orsk {

void writeLog(Toolkit& toolkit, const std::string& message) {
    const std::string path = toolkit.executableDirectory() + "/Log.txt";
    {
        // Binary, so the line end is exactly CR LF; append, so earlier runs' lines stay.
        std::ofstream log(path, std::ios::binary | std::ios::app);
        if (log) {
            log << message << "\r\n";
            log.close();
            if (!log.fail()) return;
        }
    }
    // The log cannot take it (a read-only directory, a full disk): say it on stderr and go on.
    std::fprintf(stderr, "orsk-multipass: cannot write %s: %s\n", path.c_str(), message.c_str());
}

}  // namespace orsk
