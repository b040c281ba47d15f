// What a bake's lightmap costs in memory, what the machine can give, and the refusal when it cannot.
#include "pipeline/memory_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace orsk::bake {

namespace {

// Weighs the estimated peak of a bake against the memory this process can still take, and words a
// shortfall as one line. Four readings are combined by taking the least, and a source that cannot
// be read counts as Unlimited, so it drops out of the minimum instead of blocking a bake. The
// refusal itself is plain arithmetic on the numbers handed to it; only checkMemoryForBake joins it
// to the live readings and throws. No state is kept between calls, so each check reads the system
// afresh.
constexpr uint64_t Unlimited = std::numeric_limits<uint64_t>::max();

// A "Name:   N kB" line of a /proc file, in bytes; Unlimited when it is not there.
uint64_t procKilobytes(const char* path, const std::string& name) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0) {
            unsigned long long kilobytes = 0;
            // The search matched the name with its colon, so parsing starts just past both; %llu
            // skips the padding blanks. The kernel's kB here is 1024 bytes.
            if (std::sscanf(line.c_str() + name.size() + 1, "%llu", &kilobytes) == 1) return kilobytes * 1024;
        }
    return Unlimited;
}

// The first word of a control group file as a number. A missing file, the kernel's "max" for no
// limit, and text that is no number all come back as Unlimited.
uint64_t fileNumber(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word) || word == "max") return Unlimited;
    try {
        return std::stoull(word);
    } catch (const std::exception&) {
        return Unlimited;
    }
}

// The room left under memory.max in this process's control group and each one above it (cgroup v2).
uint64_t controlGroupRoom() {
    std::ifstream in("/proc/self/cgroup");
    std::string line, group;
    // The cgroup v2 entry reads "0::/path"; dropping three characters keeps the path with its
    // leading slash.
    while (std::getline(in, line))
        if (line.rfind("0::", 0) == 0) group = line.substr(3);
    if (group.empty()) return Unlimited;
    uint64_t room = Unlimited;
    // A parent's limit binds its children too, so the walk climbs to the root: "/a/b" is followed
    // by "/a" and then by the empty string, which reads /sys/fs/cgroup itself.
    for (std::string dir = group;; dir = dir.substr(0, dir.rfind('/'))) {
        const std::string base = "/sys/fs/cgroup" + (dir == "/" ? std::string() : dir);
        const uint64_t limit = fileNumber(base + "/memory.max");
        if (limit != Unlimited) {
            const uint64_t used = fileNumber(base + "/memory.current");
            // Usage can stand above a limit that was lowered later; capping it at the limit gives
            // a room of 0 where the unsigned subtraction would wrap to a huge one.
            room = std::min(room, limit - (used == Unlimited ? 0 : std::min(used, limit)));
        }
        if (dir.empty() || dir == "/") break;
    }
    return room;
}

// The room left under a resource limit, given what the process already holds of it (Unlimited
// when that could not be read: then the whole limit).
uint64_t limitRoom(int resource, uint64_t held) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return Unlimited;
    const uint64_t cap = limit.rlim_cur;
    if (held == Unlimited) return cap;
    return held >= cap ? 0 : cap - held;
}

std::string gigabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

}  // namespace

uint64_t lightmapBakeBytes(int lightmapSize) {
    // Widened to 64 bits before squaring, which would overflow an int from 46341 up. A side of
    // 1024 gives 160 * 1048576 + 335544320 = 503316480 bytes, shown as 0.5 GB.
    const uint64_t side = static_cast<uint64_t>(std::max(lightmapSize, 0));
    return BakeFixedBytes + BakeBytesPerTexel * side * side;
}

uint64_t availableMemoryBytes() {
    uint64_t available = procKilobytes("/proc/meminfo", "MemAvailable");
    available = std::min(available, controlGroupRoom());
    // Each limit is paired with the figure it governs: the address space with VmSize, the data
    // size with VmData.
    available = std::min(available, limitRoom(RLIMIT_AS, procKilobytes("/proc/self/status", "VmSize")));
    available = std::min(available, limitRoom(RLIMIT_DATA, procKilobytes("/proc/self/status", "VmData")));
    return available;
}

std::string memoryRefusal(int lightmapSize, uint64_t modelBytes, uint64_t available) {
    const uint64_t need = lightmapBakeBytes(lightmapSize) + modelBytes;
    if (need <= available) return {};
    const std::string size = std::to_string(lightmapSize);
    std::string line = "a " + size + "x" + size + " lightmap needs about " + gigabytes(need) + " of memory and " +
                       gigabytes(available) + " is available; ";
    int fits = 0;
    // Halving from the refused size, the first that fits is the largest of those tried: 4096 leads
    // to 2048, 1024, 512 and 256.
    for (int smaller = lightmapSize / 2; smaller >= 256 && !fits; smaller /= 2)
        if (lightmapBakeBytes(smaller) + modelBytes <= available) fits = smaller;
    if (fits)
        line += "--lightmap-size " + std::to_string(fits) + " would fit (about " + gigabytes(lightmapBakeBytes(fits) + modelBytes) + ")";
    else
        line += "no lightmap size fits";
    return line;
}

void checkMemoryForBake(int lightmapSize, uint64_t modelBytes) {
    const std::string refusal = memoryRefusal(lightmapSize, modelBytes, availableMemoryBytes());
    if (!refusal.empty()) throw std::runtime_error(refusal);
}

std::string lightmapMemoryHelp() {
    const std::string indent(25, ' ');
    std::string text = indent + "the bake needs about " + std::to_string(BakeBytesPerTexel) + " bytes of memory a texel:\n" +
                       indent;
    // The separator depends on the size: the line breaks after 4096, and the semicolon after 8192
    // leads into the closing sentence.
    for (int size = 1024; size <= 8192; size *= 2)
        text += gigabytes(lightmapBakeBytes(size)) + " at " + std::to_string(size) +
                (size == 4096 ? ",\n" + indent : size < 8192 ? ", " : "; ");
    return text + "a size that the free memory\n" + indent + "cannot hold is refused before any work\n";
}

}  // namespace orsk::bake
