// The launcher's cache: scene keys, remembered settings, work folders and trimming.
#include "cache.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace orsk::open {

namespace {

// Its 256-bit digest makes 32 bytes, so 64 hex digits, the length isKey() asks for. Changing the
// algorithm changes every scene key and settings file name.
constexpr QCryptographicHash::Algorithm HashAlgorithm = QCryptographicHash::Blake2b_256;

std::string hashText(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), HashAlgorithm).toHex().toStdString();
}

// toHex() writes lower case only, so an upper-case digit rules a name out.
bool isKey(const std::string& name) {
    return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Bytes in the regular files under the folder; links are counted as themselves, never followed.
uint64_t folderBytes(const fs::path& folder) {
    uint64_t bytes = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator i(folder, error), end; !error && i != end; i.increment(error)) {
        std::error_code sizeError;
        // is_regular_file() looks through a link to its target, so the second test is what leaves
        // links out of the sum.
        if (i->is_regular_file(sizeError) && !i->is_symlink(sizeError)) {
            const uintmax_t size = i->file_size(sizeError);
            if (!sizeError) bytes += size;
        }
    }
    return bytes;
}

// The name is the first 32 hex digits (128 bits) of the path's hash. The path is hashed as given,
// so two spellings of one file have separate settings.
fs::path settingsFile(const fs::path& root, const fs::path& file) {
    return root / "files" / (hashText(file.string()).substr(0, 32) + ".txt");
}

// Writes through a temporary file beside it, so that a reader never sees half of it.
void writeWhole(const fs::path& path, const std::string& text) {
    // The process id keeps two launchers from writing the same temporary file. It lies in the
    // target's folder because a rename replaces a file in one step only within one file system.
    const fs::path temporary = path.string() + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw std::runtime_error("cannot write '" + temporary.string() + "'");
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        throw std::runtime_error("cannot write '" + path.string() + "'");
    }
}

}  // namespace

// Name and value alternate in a fixed order, and unset settings are left out. sceneKey() hashes
// this list and remember() stores it one item a line, so a change here alters the keys and what
// remembered() has to read.
std::vector<std::string> Settings::bakeArguments() const {
    std::vector<std::string> arguments;
    if (lightmapSize) arguments.insert(arguments.end(), {"--lightmap-size", std::to_string(*lightmapSize)});
    if (scale) arguments.insert(arguments.end(), {"--scale", *scale});
    if (up) arguments.insert(arguments.end(), {"--up", *up});
    return arguments;
}

// Settings set here win and unset ones fall back to the earlier ones: a scale here over an earlier
// scale and up axis gives this scale with that up axis.
Settings Settings::over(const Settings& earlier) const {
    Settings merged = earlier;
    if (scale) merged.scale = scale;
    if (up) merged.up = up;
    if (lightmapSize) merged.lightmapSize = lightmapSize;
    return merged;
}

// The three setters return an empty string on success, or else a message, and then leave the
// settings as they were.
std::string setScale(Settings& settings, const std::string& value) {
    char* end = nullptr;
    errno = 0;
    const double scale = value.empty() ? 0 : std::strtod(value.c_str(), &end);
    // The order matters: an empty value never reaches strtod(), so `end` is still null and must
    // not be read. A character left over, as in "2m", is refused too.
    if (value.empty() || errno || *end || !std::isfinite(scale) || scale < 1e-6 || scale > 1e6)
        return "--scale: '" + value + "' is not a number of world units per metre in 1e-6..1e6";
    settings.scale = value;
    return "";
}

std::string setUp(Settings& settings, const std::string& value) {
    // A bare axis counts as positive for the check, "y" as "+y", but the value is stored as it was
    // typed.
    const std::string axis = value.size() == 1 ? "+" + value : value;
    if (axis.size() != 2 || (axis[0] != '+' && axis[0] != '-') || axis[1] < 'x' || axis[1] > 'z')
        return "--up: '" + value + "' is not one of +x -x +y -y +z -z";
    settings.up = value;
    return "";
}

std::string setLightmapSize(Settings& settings, const std::string& value) {
    // At most five digits, so atoi() cannot overflow.
    const bool digits = !value.empty() && value.size() < 6 && value.find_first_not_of("0123456789") == std::string::npos;
    const int size = digits ? std::atoi(value.c_str()) : 0;
    // A power of two shares no bit with the number below it: 1024 & 1023 is 0, while 1000 & 999 is
    // 992 and is refused.
    if (size < 256 || size > 8192 || (size & (size - 1)))
        return "--lightmap-size: '" + value + "' is not a power of two from 256 to 8192";
    settings.lightmapSize = size;
    return "";
}

fs::path cacheRoot() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // A relative or empty XDG_CACHE_HOME is passed over in favour of HOME.
    if (xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "orsk-multipass";
    const char* home = std::getenv("HOME");
    if (!home || !fs::path(home).is_absolute())
        throw std::runtime_error("no cache folder: neither XDG_CACHE_HOME nor HOME is set");
    return fs::path(home) / ".cache" / "orsk-multipass";
}

uint64_t cacheLimitBytes() {
    const uint64_t mebibyte = 1024 * 1024;
    const char* text = std::getenv("ORSK_OPEN_CACHE_MB");
    if (text && *text) {
        char* end = nullptr;
        const unsigned long long megabytes = std::strtoull(text, &end, 10);
        // Below 2^40 mebibytes the product stays under 2^60 and fits. Text that is not wholly a
        // number falls through to the default of 1024 MiB, but 0 is taken as a limit of zero.
        if (*end == '\0' && megabytes < (1ull << 40)) return megabytes * mebibyte;
    }
    return 1024 * mebibyte;
}

std::string contentHash(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) throw std::runtime_error("'" + file.string() + "' is not a file");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read '" + file.string() + "'");
    QCryptographicHash hash(HashAlgorithm);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the fail bit, which ends the loop;
        // gcount() still gives the bytes it did get. Only bad(), tested below, means a real read
        // error.
        hash.addData(QByteArrayView(buffer.data(), in.gcount()));
    }
    if (in.bad()) throw std::runtime_error("cannot read '" + file.string() + "'");
    return hash.result().toHex().toStdString();
}

std::string bakerIdentity(const fs::path& baker) {
    struct stat info {};
    std::string identity = ORSK_VERSION;
    // Size and modification time stand in for the baker's contents, so a rebuilt baker gets new
    // scene keys. If stat() fails, the version alone is used.
    if (stat(baker.c_str(), &info) == 0)
        identity += " " + std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                    std::to_string(info.st_mtim.tv_nsec);
    return identity;
}

// The line breaks keep neighbouring parts from running together into the same text. An unset
// option adds nothing, so it gives another key than the same option set to any value.
std::string sceneKey(const std::string& contentHash, const Settings& settings, const std::string& bakerIdentity) {
    std::string text = contentHash + "\n" + bakerIdentity + "\n";
    for (const std::string& argument : settings.bakeArguments()) text += argument + "\n";
    return hashText(text);
}

bool Cache::ready(const std::string& key) const {
    std::error_code error;
    return fs::is_regular_file(sceneFolder(key) / MarkerName, error) &&
           fs::is_regular_file(sceneFolder(key) / "orsk-multipass", error);
}

// The marker's modification time is the scene's time of last use, by which trim() picks what to
// remove. A failure is ignored.
void Cache::touch(const std::string& key) const {
    std::error_code error;
    fs::last_write_time(sceneFolder(key) / MarkerName, fs::file_time_type::clock::now(), error);
}

Settings Cache::remembered(const fs::path& file) const {
    Settings settings;
    std::ifstream in(settingsFile(root_, file));
    std::string path, name, value;
    // The first line is the file's path, in case two paths ever share a hash.
    if (!std::getline(in, path) || path != file.string()) return settings;
    // Lines come in pairs, as remember() writes them. The setters check each value again, so a bad
    // one leaves its setting unset, and an unknown name is skipped.
    while (std::getline(in, name) && std::getline(in, value)) {
        if (name == "--scale") setScale(settings, value);
        if (name == "--up") setUp(settings, value);
        if (name == "--lightmap-size") setLightmapSize(settings, value);
    }
    return settings;
}

void Cache::remember(const fs::path& file, const Settings& settings) const {
    const fs::path path = settingsFile(root_, file);
    std::error_code error;
    // The error is not looked at here: without the folder, writeWhole() fails and throws.
    fs::create_directories(path.parent_path(), error);
    std::string text = file.string() + "\n";
    for (const std::string& argument : settings.bakeArguments()) text += argument + "\n";
    writeWhole(path, text);
}

void Cache::forget(const fs::path& file) const {
    std::error_code error;
    fs::remove(settingsFile(root_, file), error);
}

fs::path Cache::makeWorkFolder() const {
    std::error_code error;
    fs::create_directories(scenes(), error);
    if (error) throw std::runtime_error("cannot make the cache folder '" + scenes().string() + "': " + error.message());
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // removeAbandonedWork() reads the process id back out of this name, so it must follow the
        // prefix directly.
        const fs::path folder = scenes() / (WorkPrefix + std::to_string(getpid()) + "-" + std::to_string(random() % 1000000));
        // mkdir() fails on a name already there, so the folder returned is new and this caller's
        // own. Only that failure is worth another random number; any other ends the loop.
        if (mkdir(folder.c_str(), 0700) == 0) return folder;
        if (errno != EEXIST) break;
    }
    throw std::runtime_error("cannot make a folder to bake into in '" + scenes().string() + "'");
}

bool Cache::install(const fs::path& work, const fs::path& baked, const std::string& key, const fs::path& source) const {
    std::error_code error;
    {
        // The marker is written before the rename, so the scene appears under its key already
        // complete for ready().
        std::ofstream marker(baked / MarkerName, std::ios::binary | std::ios::trunc);
        marker << source.string() << "\n";
        if (!marker.flush()) throw std::runtime_error("cannot write into '" + baked.string() + "'");
    }
    // rename() replaces no folder that has files in it: a scene already there stays as it is.
    fs::rename(baked, sceneFolder(key), error);
    const bool placed = !error;
    // A separate code, because the message below still needs the rename's error.
    std::error_code removeError;
    fs::remove_all(work, removeError);
    // A failed rename is no error if a whole scene is there under the key, for instance from
    // another launcher that finished first; the result is then false.
    if (!placed && !ready(key))
        throw std::runtime_error("cannot move the scene into '" + sceneFolder(key).string() + "': " + error.message());
    return placed;
}

void Cache::removeAbandonedWork() const {
    std::error_code error;
    for (fs::directory_iterator i(scenes(), error), end; !error && i != end; i.increment(error)) {
        const std::string name = i->path().filename().string();
        if (name.rfind(WorkPrefix, 0) != 0 || i->is_symlink()) continue;
        // atoi() stops at the dash: "1234-56" after the prefix gives 1234.
        const pid_t pid = std::atoi(name.c_str() + std::char_traits<char>::length(WorkPrefix));
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH means it is gone;
        // EPERM would mean it lives under another user, so its folder stays. Zero and negative ids
        // address process groups, hence the first test.
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) {
            std::error_code removeError;
            fs::remove_all(i->path(), removeError);
        }
    }
}

void Cache::trim(uint64_t limit, const std::string& keep) const {
    struct Scene {
        fs::path folder;
        fs::file_time_type used;
        uint64_t bytes;
    };
    std::vector<Scene> found;
    uint64_t total = 0;
    std::error_code error;
    for (fs::directory_iterator i(scenes(), error), end; !error && i != end; i.increment(error)) {
        const std::string name = i->path().filename().string();
        std::error_code statError;
        // Only whole scenes of ours: a key's name and the marker we wrote.
        if (!isKey(name) || i->is_symlink(statError) || !ready(name)) continue;
        const uint64_t bytes = folderBytes(i->path());
        total += bytes;
        // The scene to keep counts towards the total but is never a candidate, so the total can
        // end above the limit.
        if (name == keep) continue;
        found.push_back({i->path(), fs::last_write_time(i->path() / MarkerName, statError), bytes});
    }
    std::sort(found.begin(), found.end(), [](const Scene& a, const Scene& b) { return a.used < b.used; });
    for (const Scene& scene : found) {
        // With a limit of 1000, a kept scene of 300 and others of 400 (oldest) and 500, the total
        // of 1200 drops to 800 after one removal and the loop stops.
        if (total <= limit) break;
        // The marker goes first: a folder without it is never taken for a whole scene.
        std::error_code removeError;
        fs::remove(scene.folder / MarkerName, removeError);
        fs::remove_all(scene.folder, removeError);
        total -= scene.bytes;
    }
}

}  // namespace orsk::open
