// The diagnostic log: "Log.txt" beside the executable.
#pragma once

#include <string>

#include "platform/Toolkit.h"

namespace orsk {

// Appends the message as one line ending in CR LF; the file is opened and closed on every call.
void writeLog(Toolkit& toolkit, const std::string& message);

}  // namespace orsk
