// Puts a bake's files into its output folder as one set: the old scene or the new one, whole, at
// any moment, and nothing of the user's replaced unless asked.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orsk::bake {

// A file of the set a bake writes: its name in the output folder and its bytes.
using FileBlob = std::pair<std::string, std::vector<uint8_t>>;

// What a bake wrote, kept beside it so the next bake knows which files it may replace.
inline constexpr const char* ManifestFile = ".orsk-bake-manifest";

struct ManifestEntry {
    std::string name;
    uint64_t size = 0;
    uint64_t hash = 0;  // of the bytes written
};

// 64-bit FNV-1a of the bytes: enough to tell a file the bake wrote from one somebody changed since.
uint64_t contentHash(const uint8_t* bytes, size_t size);

// The manifest's text and back; lines that do not parse are left out (their files then count as
// somebody else's).
std::string manifestText(const std::vector<ManifestEntry>& entries);
std::vector<ManifestEntry> parseManifest(const std::string& text);

// What may stand in the way of a bake's files.
struct OutputRules {
    bool force = false;                       // replace files no bake of ours wrote
    std::vector<std::string> neverReplace;    // paths never written, even with force (the model, its textures)
};

// The output folder of one bake, from the check before any work to the commit. It is made if its
// parent exists, and locked against another bake into it for as long as this lives; a folder this
// bake made is removed again if the bake leaves it empty.
class OutputFolder {
public:
    OutputFolder() = default;
    // Throws std::runtime_error with a one-line message when `dir` cannot be written, another bake
    // holds it, or a file of `names` stands in the way (see OutputRules).
    OutputFolder(const std::string& dir, const std::vector<std::string>& names, const OutputRules& rules);
    OutputFolder(OutputFolder&& other) noexcept;
    OutputFolder& operator=(OutputFolder&& other) noexcept;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    const std::string& path() const { return path_; }

    // Refuses any file of `names` in the folder that is one of `paths` (the textures a model read,
    // known only once it is read), even with --force.
    void checkNeverReplaced(const std::vector<std::string>& names, const std::vector<std::string>& paths) const;

    // Writes the files, the manifest with them, into a fresh staging folder beside the scene,
    // syncs them, then puts them in place together with SIGINT, SIGTERM and SIGHUP held off, and
    // takes away files an earlier bake wrote that the new set has no more. On a failure the old
    // scene is put back and nothing of the bake's is left. The file named `executable` is made
    // runnable.
    void commit(const std::vector<FileBlob>& files, const std::string& executable);

private:
    void checkNames(const std::vector<std::string>& names, const OutputRules& rules) const;
    void removeAbandonedStaging(const std::vector<std::string>& names) const;
    void commitSet(const std::vector<FileBlob>& files, const std::string& executable);
    void actOnHeldSignal();
    void release() noexcept;
    std::string path_;
    int fd_ = -1;     // the folder, flock'ed
    bool made_ = false;
    std::vector<ManifestEntry> previous_;
};

// The folder a bake without --out writes into: the working directory if an earlier bake wrote
// there, else empty (the caller says what to do instead).
std::string defaultOutputFolder();

}  // namespace orsk::bake
