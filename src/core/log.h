// The diagnostic log: "Log.txt" beside the executable, where the texture loader says what failed.
#pragma once

#include <string>

namespace orsk {

inline constexpr const char* LogFileName = "Log.txt";

// Appends the message as one line ending in CR LF to the log in `directory`; the file is opened
// and closed on every call. When the log cannot take it the message goes to stderr instead.
void writeLog(const std::string& directory, const std::string& message);

}  // namespace orsk
