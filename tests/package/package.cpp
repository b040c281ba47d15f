// The package under test and commands run on it.
#include "package.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

namespace fs = std::filesystem;

// Reaches the package through shell commands: packageFile finds the .deb, packageField quotes its
// path into a dpkg-deb command and trims the captured output, and lines cuts such output up for
// the tests. A missing package shows as an empty path.
CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quote(const std::string& argument) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote in the argument closes the string,
    // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

fs::path packageFile() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(ORSK_PACKAGE_DIR, error))
        if (entry.path().extension() == ".deb") return entry.path();
    return {};
}

fs::path packageRoot() { return fs::path(ORSK_PACKAGE_DIR) / "root"; }

std::string packageField(const std::string& name) {
    std::string value = run("dpkg-deb --field " + quote(packageFile().string()) + " " + name).output;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}
