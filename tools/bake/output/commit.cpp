// The output folder of a bake: checked and locked before any work, written as one set at the end.
//
// The files are written into a staging folder made with mkdtemp inside the output folder (so on the
// same filesystem), each opened O_CREAT | O_EXCL | O_NOFOLLOW and synced. Then each old file is
// hard-linked aside and the new one renamed over it, the manifest last; a failure there renames
// every old file back. SIGINT, SIGTERM and SIGHUP are held off from the first staged byte to the
// last rename. So at any moment the folder holds the old set or the new one, and the staging folder
// is gone when the bake ends.
#include "output/commit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "output/light_data.h"

namespace orsk::bake {

namespace {

namespace fs = std::filesystem;

constexpr int HeldSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A signal handler can reach only static state: this is the one place the baker keeps any. While
// the set goes into place a signal is only noted, and acted on once the commit is whole; before
// that it removes the folder this bake made if it is still empty, then ends the process as the
// signal would have.
struct SignalState {
    volatile sig_atomic_t committing = 0;
    volatile sig_atomic_t caught = 0;
    char madeFolder[4096] = {};
    struct sigaction before[3];
    bool installed = false;
};
SignalState signalState;

void onSignal(int signal) {
    if (signalState.committing) {
        signalState.caught = signal;
        return;
    }
    if (signalState.madeFolder[0]) rmdir(signalState.madeFolder);
    std::signal(signal, SIG_DFL);
    raise(signal);
}

void installSignalHandlers(const std::string& madeFolder) {
    const size_t length = std::min(madeFolder.size(), sizeof signalState.madeFolder - 1);
    std::memcpy(signalState.madeFolder, madeFolder.data(), length);
    signalState.madeFolder[length] = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(HeldSignals); ++i) sigaction(HeldSignals[i], &action, &signalState.before[i]);
    signalState.installed = true;
}

void restoreSignalHandlers() {
    if (!signalState.installed) return;
    for (size_t i = 0; i < std::size(HeldSignals); ++i) sigaction(HeldSignals[i], &signalState.before[i], nullptr);
    signalState.installed = false;
    signalState.madeFolder[0] = 0;
}

std::runtime_error failure(const std::string& what) { return std::runtime_error(what); }

std::string reason(int error) { return std::strerror(error); }

// "out/" and "out" are the same folder.
std::string withoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

bool readAll(int dirFd, const std::string& name, std::string& out) {
    const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buffer[1 << 16];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
    close(fd);
    return got == 0;
}

void writeAll(int dirFd, const std::string& dir, const std::string& name, const uint8_t* bytes, size_t size,
              mode_t mode) {
    const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw failure("cannot write '" + dir + "/" + name + "': " + reason(errno));
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(fd, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            const int error = wrote < 0 ? errno : ENOSPC;
            close(fd);
            throw failure("cannot write '" + dir + "/" + name + "': " + reason(error));
        }
        done += static_cast<size_t>(wrote);
    }
    const bool synced = fsync(fd) == 0;
    const int error = errno;
    if (close(fd) != 0 || !synced) throw failure("cannot write '" + dir + "/" + name + "': " + reason(error));
}

// The staging folder and what was moved aside, removed again however the commit ends.
struct Staging {
    int parentFd = -1;
    std::string name;  // inside the output folder
    int fd = -1, oldFd = -1;
    std::vector<std::string> staged, aside;

    Staging() = default;
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging() { clear(); }

    void clear() {
        for (const std::string& file : aside) unlinkat(oldFd, file.c_str(), 0);
        if (oldFd >= 0) {
            close(oldFd);
            unlinkat(fd, "old", AT_REMOVEDIR);
        }
        for (const std::string& file : staged) unlinkat(fd, file.c_str(), 0);
        if (fd >= 0) close(fd);
        if (!name.empty()) unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
        aside.clear();
        staged.clear();
        oldFd = fd = -1;
        name.clear();
    }
};

// One file put in place, and how to take it back.
struct Placed {
    std::string name;
    bool hadOld = false;
};

// The set and its manifest written and synced into a fresh staging folder inside `dir` (open as
// `dirFd`), with an empty folder beside them for the old files.
void stageSet(int dirFd, const std::string& dir, const std::vector<FileBlob>& files, const std::string& executable,
              const std::string& manifest, Staging& staging) {
    staging.parentFd = dirFd;
    std::string pattern = dir + "/.orsk-bake-XXXXXX";
    if (!mkdtemp(pattern.data())) throw failure("cannot write into '" + dir + "': " + reason(errno));
    staging.name = fs::path(pattern).filename().string();
    staging.fd = openat(dirFd, staging.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (staging.fd < 0) throw failure("cannot write into '" + dir + "': " + reason(errno));
    for (const FileBlob& file : files) {
        staging.staged.push_back(file.first);
        writeAll(staging.fd, dir, file.first, file.second.data(), file.second.size(), file.first == executable ? 0755 : 0644);
    }
    staging.staged.push_back(ManifestFile);
    writeAll(staging.fd, dir, ManifestFile, reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size(), 0644);
    if (mkdirat(staging.fd, "old", 0700) != 0) throw failure("cannot write into '" + dir + "': " + reason(errno));
    staging.oldFd = openat(staging.fd, "old", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (staging.oldFd < 0) throw failure("cannot write into '" + dir + "': " + reason(errno));
}

}  // namespace

uint64_t contentHash(const uint8_t* bytes, size_t size) {
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

std::string manifestText(const std::vector<ManifestEntry>& entries) {
    std::string text = "orsk-bake manifest 1: the files an orsk-bake wrote here, which the next may replace\n";
    char line[96];
    for (const ManifestEntry& entry : entries) {
        std::snprintf(line, sizeof line, "%016llx %llu ", static_cast<unsigned long long>(entry.hash),
                      static_cast<unsigned long long>(entry.size));
        text += line + entry.name + "\n";
    }
    return text;
}

std::vector<ManifestEntry> parseManifest(const std::string& text) {
    std::vector<ManifestEntry> entries;
    size_t at = text.find('\n');
    while (at != std::string::npos && at + 1 < text.size()) {
        const size_t end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        at = end;
        unsigned long long hash = 0, size = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%16llx %llu %n", &hash, &size, &used) != 2 || used <= 0) continue;
        const std::string name = line.substr(static_cast<size_t>(used));
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") continue;
        entries.push_back({name, size, hash});
    }
    return entries;
}

OutputFolder::OutputFolder(const std::string& dir, const std::vector<std::string>& names, const OutputRules& rules)
    : path_(withoutTrailingSlashes(dir)) {
    struct stat info {};
    if (lstat(path_.c_str(), &info) == 0) {
        if (stat(path_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            throw failure("'" + path_ + "' is not a folder to write into");
    } else {
        const fs::path parent = fs::path(path_).has_parent_path() ? fs::path(path_).parent_path() : fs::path(".");
        std::error_code error;
        if (!fs::is_directory(parent, error))
            throw failure("cannot make '" + path_ + "': '" + parent.string() + "' is not a folder");
        if (mkdir(path_.c_str(), 0755) == 0)
            made_ = true;
        else if (errno != EEXIST)
            throw failure("cannot make '" + path_ + "': " + reason(errno));
    }
    installSignalHandlers(made_ ? path_ : std::string());
    try {
        fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) throw failure("cannot open the output folder '" + path_ + "': " + reason(errno));
        if (faccessat(fd_, ".", W_OK, AT_EACCESS) != 0)
            throw failure("the output folder '" + path_ + "' is not writable: " + reason(errno));
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0)
            throw failure(errno == EWOULDBLOCK ? "another orsk-bake is writing into '" + path_ + "'; wait for it to end"
                                               : "cannot lock '" + path_ + "': " + reason(errno));
        // Holding the lock, any staging folder here is a bake's that was killed (SIGKILL, a power
        // cut): its set goes back as it was and the folder goes, before the manifest is read.
        removeAbandonedStaging(names);
        std::string text;
        if (readAll(fd_, ManifestFile, text)) previous_ = parseManifest(text);
        checkNames(names, rules);
    } catch (...) {
        release();
        throw;
    }
}

void OutputFolder::removeAbandonedStaging(const std::vector<std::string>& names) const {
    // Only files a bake writes are taken away; a folder holding anything else stays as it is.
    std::vector<std::string> ours = names;
    ours.insert(ours.end(), {ManifestFile, LightDataFile, IrradianceFile, LitFile, "orsk-multipass"});
    auto isOurs = [&](const std::string& file) { return std::find(ours.begin(), ours.end(), file) != ours.end(); };
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(path_, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != std::string(".orsk-bake-XXXXXX").size() || name.rfind(".orsk-bake-", 0) != 0 ||
            !entry.is_directory(error) || entry.is_symlink(error))
            continue;
        const int stagingFd = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (stagingFd < 0) continue;
        std::vector<std::string> staged, old;
        for (const fs::directory_entry& file : fs::directory_iterator(entry.path(), error))
            if (isOurs(file.path().filename().string())) staged.push_back(file.path().filename().string());
        for (const fs::directory_entry& file : fs::directory_iterator(entry.path() / "old", error))
            if (isOurs(file.path().filename().string())) old.push_back(file.path().filename().string());
        const int oldFd = openat(stagingFd, "old", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // New files still staged beside old ones kept aside: the set was half in place. The old
        // files go back over the new (the manifest, placed last, is still the old one).
        if (oldFd >= 0 && !staged.empty())
            for (const std::string& file : old) renameat(oldFd, file.c_str(), fd_, file.c_str());
        for (const std::string& file : old) unlinkat(oldFd, file.c_str(), 0);
        if (oldFd >= 0) close(oldFd);
        unlinkat(stagingFd, "old", AT_REMOVEDIR);
        for (const std::string& file : staged) unlinkat(stagingFd, file.c_str(), 0);
        close(stagingFd);
        unlinkat(fd_, name.c_str(), AT_REMOVEDIR);
    }
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), made_(other.made_), previous_(std::move(other.previous_)) {
    other.fd_ = -1;
    other.made_ = false;
}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        made_ = other.made_;
        previous_ = std::move(other.previous_);
        other.fd_ = -1;
        other.made_ = false;
    }
    return *this;
}

OutputFolder::~OutputFolder() { release(); }

void OutputFolder::release() noexcept {
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
    // A folder this bake made and left empty goes again; one with anything in it stays.
    if (made_) rmdir(path_.c_str());
    made_ = false;
    restoreSignalHandlers();
}

void OutputFolder::checkNeverReplaced(const std::vector<std::string>& names, const std::vector<std::string>& paths) const {
    for (const std::string& name : names) {
        const std::string where = path_ + "/" + name;
        for (const std::string& kept : paths) {
            std::error_code error;
            if (fs::equivalent(where, kept, error))
                throw failure("'" + where + "' is the model's own file; write the scene into another folder with --out");
        }
    }
}

void OutputFolder::checkNames(const std::vector<std::string>& names, const OutputRules& rules) const {
    checkNeverReplaced(names, rules.neverReplace);
    for (const std::string& name : names) {
        const std::string where = path_ + "/" + name;
        struct stat info {};
        if (fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) throw failure("'" + where + "' is a folder where the bake writes a file; move it away");
        if (name == ManifestFile) continue;
        const auto listed = std::find_if(previous_.begin(), previous_.end(),
                                         [&](const ManifestEntry& entry) { return entry.name == name; });
        bool ours = false;
        std::string bytes;
        if (listed != previous_.end() && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == listed->size &&
            readAll(fd_, name, bytes))
            ours = contentHash(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) == listed->hash;
        if (!ours && !rules.force)
            throw failure("'" + where + "' was not written by an earlier bake and would be replaced; move it away, "
                          "or pass --force to replace it");
    }
}

void OutputFolder::commit(const std::vector<FileBlob>& files, const std::string& executable) {
    // From the first staged byte to the last rename a signal only marks itself; it is acted on once
    // the folder holds one whole set again and the staging folder is gone.
    signalState.committing = 1;
    try {
        commitSet(files, executable);
    } catch (...) {
        signalState.committing = 0;
        actOnHeldSignal();
        throw;
    }
    signalState.committing = 0;
    actOnHeldSignal();
}

void OutputFolder::actOnHeldSignal() {
    const int signal = signalState.caught;
    if (!signal) return;
    signalState.caught = 0;
    release();
    std::signal(signal, SIG_DFL);
    raise(signal);
}

void OutputFolder::commitSet(const std::vector<FileBlob>& files, const std::string& executable) {
    std::vector<ManifestEntry> entries;
    for (const FileBlob& file : files)
        entries.push_back({file.first, file.second.size(), contentHash(file.second.data(), file.second.size())});
    const std::string manifest = manifestText(entries);

    Staging staging;
    stageSet(fd_, path_, files, executable, manifest, staging);

    std::vector<std::string> names;
    for (const FileBlob& file : files) names.push_back(file.first);
    names.push_back(ManifestFile);
    // Files an earlier bake wrote that this set has no more (light data baked once, say).
    std::vector<std::string> dropped;
    for (const ManifestEntry& entry : previous_)
        if (std::find(names.begin(), names.end(), entry.name) == names.end()) {
            std::string bytes;
            if (readAll(fd_, entry.name, bytes) && bytes.size() == entry.size &&
                contentHash(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) == entry.hash)
                dropped.push_back(entry.name);
        }

    // Only files are ever put aside: a folder in the way stops the commit before anything moves.
    for (const std::string& name : names) {
        struct stat info {};
        if (fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
            throw failure("'" + path_ + "/" + name + "' is a folder where the bake writes a file; move it away");
    }
    std::vector<Placed> placed;
    std::vector<std::string> droppedAside;
    try {
        for (const std::string& name : names) {
            Placed step{name, false};
            struct stat info {};
            if (fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(info.st_mode))
                    throw failure("'" + path_ + "/" + name + "' is a folder where the bake writes a file; move it away");
                // The old file kept aside under a second name, so it can come back whole.
                if (linkat(fd_, name.c_str(), staging.oldFd, name.c_str(), 0) != 0 &&
                    renameat(fd_, name.c_str(), staging.oldFd, name.c_str()) != 0)
                    throw failure("cannot replace '" + path_ + "/" + name + "': " + reason(errno));
                staging.aside.push_back(name);
                step.hadOld = true;
            }
            placed.push_back(step);
            if (renameat(staging.fd, name.c_str(), fd_, name.c_str()) != 0)
                throw failure("cannot replace '" + path_ + "/" + name + "': " + reason(errno));
            staging.staged.erase(std::find(staging.staged.begin(), staging.staged.end(), name));
        }
        for (const std::string& name : dropped) {
            if (renameat(fd_, name.c_str(), staging.oldFd, name.c_str()) != 0) continue;
            staging.aside.push_back(name);
            droppedAside.push_back(name);
        }
        fsync(fd_);
    } catch (...) {
        for (auto step = placed.rbegin(); step != placed.rend(); ++step) {
            if (step->hadOld && renameat(staging.oldFd, step->name.c_str(), fd_, step->name.c_str()) == 0)
                staging.aside.erase(std::find(staging.aside.begin(), staging.aside.end(), step->name));
            else if (!step->hadOld)
                unlinkat(fd_, step->name.c_str(), 0);
        }
        for (const std::string& name : droppedAside)
            if (renameat(staging.oldFd, name.c_str(), fd_, name.c_str()) == 0)
                staging.aside.erase(std::find(staging.aside.begin(), staging.aside.end(), name));
        throw;
    }
    made_ = false;  // it holds the scene now
    previous_ = entries;
}

std::string defaultOutputFolder() {
    struct stat info {};
    return lstat(ManifestFile, &info) == 0 && S_ISREG(info.st_mode) ? "." : "";
}

}  // namespace orsk::bake
