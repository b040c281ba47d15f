// File access on POSIX calls and std::filesystem.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <streambuf>
#include <system_error>
#include <vector>

namespace orsk {

namespace {

FileKind kindOf(const struct stat& st) { return S_ISREG(st.st_mode) ? FileKind::Regular : FileKind::Other; }

// A descriptor on the regular file at the path, or -1 with `kind` saying what was there instead.
// Looked at before it is opened, because opening some devices does something by itself; opened
// without blocking, so a FIFO swapped in after the look cannot hold the open.
int openRegular(const std::string& path, FileKind& kind) {
    kind = fileStatus(path).kind;
    if (kind != FileKind::Regular) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        kind = errno == ENOENT ? FileKind::Missing : FileKind::Other;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || kindOf(st) != FileKind::Regular) {
        ::close(fd);
        kind = FileKind::Other;
        return -1;
    }
    return fd;
}

// Reads until the count is met or the file ends; -1 on an error.
ssize_t readFully(int fd, char* out, std::size_t count) {
    std::size_t total = 0;
    while (total < count) {
        const ssize_t got = ::read(fd, out + total, count - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(total);
}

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

FileKind readFileStart(const std::string& path, void* buffer, std::size_t capacity) {
    FileKind kind;
    const int fd = openRegular(path, kind);
    if (fd < 0) return kind;
    readFully(fd, static_cast<char*>(buffer), capacity);
    ::close(fd);
    return FileKind::Regular;
}

class FileInput::Buffer final : public std::streambuf {
public:
    explicit Buffer(int fd) : fd_(fd), data_(64 * 1024) {}
    ~Buffer() override { ::close(fd_); }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        const ssize_t got = readFully(fd_, data_.data(), data_.size());
        if (got < 0) throw std::system_error(errno, std::generic_category(), "read");
        if (got == 0) return traits_type::eof();
        setg(data_.data(), data_.data(), data_.data() + got);
        return traits_type::to_int_type(*gptr());
    }

private:
    int fd_;
    std::vector<char> data_;
};

FileInput::FileInput(const std::string& path) : kind_(FileKind::Missing), stream_(nullptr) {
    const int fd = openRegular(path, kind_);
    if (fd < 0) {
        stream_.setstate(std::ios::badbit);
        return;
    }
    buffer_ = std::make_unique<Buffer>(fd);
    stream_.rdbuf(buffer_.get());
}

FileInput::~FileInput() = default;

bool appendToFile(const std::string& path, const std::string& text) {
    // Non-blocking: a FIFO with no reader fails the open instead of waiting for one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::size_t written = 0;
    while (ok && written < text.size()) {
        const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) ok = false;
        else written += static_cast<std::size_t>(put);
    }
    return ::close(fd) == 0 && ok;
}

}  // namespace orsk
