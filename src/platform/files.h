// File access the viewer makes of the platform, kept free of the window toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orsk {

// What a path names, links followed.
enum class FileKind { Missing, Regular, Other };

struct FileStatus {
    FileKind kind;
    std::uintmax_t size;  // bytes; 0 unless kind is Regular
};

FileStatus fileStatus(const std::string& path);

// True for a regular file, or a link to one, at exactly this path whose name does not begin with
// a dot (our hidden files); never for a directory or anything else.
bool fileExists(const std::string& path);

// Reads at most `capacity` bytes from the start of the regular file at `path` into `buffer`.
// Never blocks: a FIFO, device or directory is not opened for reading and reads nothing, even one
// that replaces a regular file between the check and the open. Returns what the path turned out
// to be; `bytesRead` (when given) gets how many bytes arrived.
FileKind readFileStart(const std::string& path, void* buffer, std::size_t capacity, std::size_t* bytesRead = nullptr);

}  // namespace orsk
