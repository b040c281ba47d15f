// The package under test, where the PackageBuild fixture left it, and commands run on it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

inline constexpr const char* PackageName = "orsk-multipass";
inline constexpr const char* Programs[] = {"orsk-multipass", "orsk-bake", "orsk-bench", "orsk-open"};
inline constexpr int IconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

struct CommandResult {
    int status = -1;     // the exit status, or -1 when the command could not run or was killed
    std::string output;  // stdout and stderr together
};

// Runs a command line through the shell.
CommandResult run(const std::string& command);
// The argument in single quotes for the shell.
std::string quote(const std::string& argument);

// The one .deb in the fixture's directory (empty when there is none).
std::filesystem::path packageFile();
// The package unpacked with dpkg-deb -x.
std::filesystem::path packageRoot();
// One control field, as dpkg-deb --field gives it, without the final line end.
std::string packageField(const std::string& name);

std::vector<std::string> lines(const std::string& text);
