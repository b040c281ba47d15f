// The launcher's per-user cache of baked models: where it is, what names a scene in it, the
// settings remembered for each file, and keeping it within its size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orsk::open {

// The bake settings a user may give the launcher; unset ones are the baker's defaults.
struct Settings {
    std::optional<std::string> scale;  // world units per metre, as typed
    std::optional<std::string> up;     // as orsk-bake --up takes it: +x -x +y -y +z -z, or x y z
    std::optional<int> lightmapSize;

    // The baker's options for these settings, in one fixed order.
    std::vector<std::string> bakeArguments() const;
    // Those given here replace those in `earlier`.
    Settings over(const Settings& earlier) const;
    bool empty() const { return !scale && !up && !lightmapSize; }
};

// Parses one setting's value; returns a one-line complaint, or "" when it is good.
std::string setScale(Settings& settings, const std::string& value);
std::string setUp(Settings& settings, const std::string& value);
std::string setLightmapSize(Settings& settings, const std::string& value);

// $XDG_CACHE_HOME/orsk-multipass, or ~/.cache/orsk-multipass when that is unset or relative.
// Throws std::runtime_error when there is no home either.
std::filesystem::path cacheRoot();

// The size past which the oldest scenes are removed: 1 GiB, or ORSK_OPEN_CACHE_MB mebibytes.
uint64_t cacheLimitBytes();

// A hash of the file's bytes, in hex. Throws std::runtime_error with a one-line message when the
// file cannot be read.
std::string contentHash(const std::filesystem::path& file);

// What changes when the baker does: its version and its program file's size and time.
std::string bakerIdentity(const std::filesystem::path& baker);

// The folder name of a scene baked from those bytes with those settings by that baker.
std::string sceneKey(const std::string& contentHash, const Settings& settings, const std::string& bakerIdentity);

class Cache {
public:
    explicit Cache(std::filesystem::path root) : root_(std::move(root)) {}

    std::filesystem::path scenes() const { return root_ / "scenes"; }
    std::filesystem::path sceneFolder(const std::string& key) const { return scenes() / key; }
    // A whole scene: only a folder renamed into place after its bake holds the marker.
    bool ready(const std::string& key) const;
    // Marks a scene as just used (its marker's time), so that it is the last one removed.
    void touch(const std::string& key) const;

    // The settings last given for the file (by its full path), and remembering new ones.
    Settings remembered(const std::filesystem::path& file) const;
    void remember(const std::filesystem::path& file, const Settings& settings) const;
    void forget(const std::filesystem::path& file) const;

    // A new empty folder to bake into, inside scenes/ so that the rename into place stays on one
    // file system; its name holds this process's id.
    std::filesystem::path makeWorkFolder() const;
    // Moves a finished bake in `work` into place under `key`, writing its marker first. False when
    // another launcher put the same scene there first (then that one is used). `work` is removed.
    bool install(const std::filesystem::path& work, const std::filesystem::path& baked, const std::string& key,
                 const std::filesystem::path& source) const;
    // Removes work folders whose launcher is gone (killed in the middle of a bake).
    void removeAbandonedWork() const;
    // Removes the least recently used scenes until the cache is at most `limit` bytes; `keep` stays.
    void trim(uint64_t limit, const std::string& keep) const;

private:
    std::filesystem::path root_;
};

inline constexpr const char* MarkerName = ".orsk-open";
inline constexpr const char* WorkPrefix = ".work-";

}  // namespace orsk::open
