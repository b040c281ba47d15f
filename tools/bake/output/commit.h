// Puts a bake's files into its output folder so that a reader never sees half of one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orsk::bake {

// A file of the set a bake writes: its name in the output folder and its bytes.
using FileBlob = std::pair<std::string, std::vector<uint8_t>>;

// Fails early with a clear message unless `dir` is an existing, writable directory.
void checkOutputDirectory(const std::string& dir);

// Fails early with a clear message unless `dir` is a directory to write into or can be made (its
// parent is one); returns whether it will have to be made.
bool checkOutputFolder(const std::string& dir);

// Writes to a temporary file in `dir` and renames it over `name`.
// Throws std::runtime_error on any failure.
void writeFileAtomic(const std::string& dir, const std::string& name, const std::vector<uint8_t>& data);

// Writes the files into `dir`, each under a temporary name renamed into place, on up to
// `threads` threads. Throws std::runtime_error on the first failure.
void writeFiles(const std::string& dir, const std::vector<FileBlob>& files, int threads);

// The same into a folder made first when `make` is set, and gone again if a write fails; a file
// named `executable` is made runnable.
void commitFiles(const std::string& dir, const std::vector<FileBlob>& files, bool make, const std::string& executable,
                 int threads);

}  // namespace orsk::bake
