// Every file the viewer reads or writes goes through here: queries, whole reads into buffers,
// a stream for parsers, and appends. Nothing here blocks on a FIFO or device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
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
// A FIFO, device or directory is not read, even one that replaces a regular file between the
// check and the open. Returns what the path turned out to be; what the file lacks, or what an
// error part way leaves unread, keeps the buffer's bytes as they were.
FileKind readFileStart(const std::string& path, void* buffer, std::size_t capacity);

// A regular file open for reading as a std::istream. A read error reaches the stream as an
// exception from its buffer, which the stream turns into its bad state.
class FileInput {
public:
    explicit FileInput(const std::string& path);
    ~FileInput();
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    // Regular once open; Missing or Other when there was nothing to open or it was no regular file.
    FileKind kind() const { return kind_; }
    bool isOpen() const { return kind_ == FileKind::Regular; }
    std::istream& stream() { return stream_; }

private:
    class Buffer;
    FileKind kind_;
    std::unique_ptr<Buffer> buffer_;
    std::istream stream_;
};

// Appends the text to the file, creating it when missing. False when it could not be opened (a
// directory or FIFO in its place included) or not all of it was written.
bool appendToFile(const std::string& path, const std::string& text);

}  // namespace orsk
