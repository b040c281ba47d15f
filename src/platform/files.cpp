// File access on POSIX and std::filesystem.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace orsk {

namespace {

FileKind kindOf(const struct stat& st) { return S_ISREG(st.st_mode) ? FileKind::Regular : FileKind::Other; }

}  // namespace

FileStatus fileStatus(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {FileKind::Missing, 0};
    const FileKind kind = kindOf(st);
    return {kind, kind == FileKind::Regular ? static_cast<std::uintmax_t>(st.st_size) : 0};
}

bool fileExists(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path p(path);
    const std::string name = p.filename().string();
    if (name.empty() || name.front() == '.') return false;
    std::error_code ec;
    // status() follows links, so a link counts as the file it points at.
    return fs::is_regular_file(fs::status(p, ec));
}

FileKind readFileStart(const std::string& path, void* buffer, std::size_t capacity, std::size_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    // Looked at before it is opened: opening some devices does something by itself.
    const FileKind kind = fileStatus(path).kind;
    if (kind != FileKind::Regular) return kind;
    // Non-blocking, so a FIFO swapped in after the check cannot hold the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? FileKind::Missing : FileKind::Other;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || kindOf(st) != FileKind::Regular) {
        ::close(fd);
        return FileKind::Other;
    }
    auto* out = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < capacity) {
        const ssize_t got = ::read(fd, out + total, capacity - total);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the end, or an error: what arrived is kept
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (bytesRead) *bytesRead = total;
    return FileKind::Regular;
}

}  // namespace orsk
