// Checks the output folder and writes a bake's files into it, each under a temporary name renamed
// into place.
#include "output/commit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "base/parallel.h"

namespace orsk::bake {

namespace fs = std::filesystem;

void checkOutputDirectory(const std::string& dir) {
    std::error_code error;
    if (!std::filesystem::exists(dir, error)) throw std::runtime_error("output directory '" + dir + "' does not exist");
    if (!std::filesystem::is_directory(dir, error)) throw std::runtime_error("'" + dir + "' is not a directory");
    if (access(dir.c_str(), W_OK) != 0) throw std::runtime_error("output directory '" + dir + "' is not writable");
}

void writeFileAtomic(const std::string& dir, const std::string& name, const std::vector<uint8_t>& data) {
    std::string final = dir + "/" + name;
    std::string tmp = dir + "/." + name + ".tmp" + std::to_string(getpid());
    std::FILE* file = std::fopen(tmp.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write '" + tmp + "': " + std::strerror(errno));
    bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        int err = errno;
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot write '" + tmp + "': " + std::strerror(err));
    }
    if (std::rename(tmp.c_str(), final.c_str()) != 0) {
        int err = errno;
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot replace '" + final + "': " + std::strerror(err));
    }
}

bool checkOutputFolder(const std::string& dir) {
    std::error_code error;
    const fs::path outDir = dir;
    if (fs::exists(outDir, error)) {
        checkOutputDirectory(dir);
        return false;
    }
    const fs::path parent = outDir.has_parent_path() ? outDir.parent_path() : fs::path(".");
    if (!fs::is_directory(parent, error))
        throw std::runtime_error("cannot make '" + dir + "': '" + parent.string() + "' is not a directory");
    return true;
}

void writeFiles(const std::string& dir, const std::vector<FileBlob>& files, int threads) {
    parallelFor(files.size(), threads, [&](size_t i) { writeFileAtomic(dir, files[i].first, files[i].second); });
}

void commitFiles(const std::string& dir, const std::vector<FileBlob>& files, bool make, const std::string& executable,
                 int threads) {
    std::error_code error;
    const fs::path outDir = dir;
    try {
        if (make && !fs::create_directory(outDir, error))
            throw std::runtime_error("cannot make '" + dir + "': " + error.message());
        writeFiles(dir, files, threads);
        if (!executable.empty())
            fs::permissions(outDir / executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                     fs::perms::others_read | fs::perms::others_exec);
    } catch (const std::exception&) {
        if (make) fs::remove_all(outDir, error);
        throw;
    }
}

}  // namespace orsk::bake
