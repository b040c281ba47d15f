// Timing, statistics, child processes and temporary files for the benchmark sections.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "app/events.h"
#include "bench.h"

// Gives the benchmark sections their clock, statistics, text formatting, child processes and
// temporary directories. Times are taken as monotonic nanoseconds and turned into milliseconds,
// then reduced to a median and percentiles by interpolation over sorted samples. Child processes
// are spawned with their output either collected through a pipe or discarded, and are waited for
// before the call returns.
extern char** environ;

namespace orsk::bench {

bool Options::wants(const std::string& section) const {
    return std::find(sections.begin(), sections.end(), section) != sections.end();
}

void Report::add(std::string section, std::string figure, std::string measured, std::string target, std::string met) {
    rows.push_back({std::move(section), std::move(figure), std::move(measured), std::move(target), std::move(met)});
}

// The monotonic clock does not jump when the system time is set, and parent and child processes
// can compare its readings.
uint64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(t.tv_nsec);
}

double msSince(uint64_t startNs) { return static_cast<double>(nowNs() - startNs) / 1e6; }

namespace {

// The value at fraction q of the sorted values, interpolated between neighbours.
double quantile(const std::vector<double>& sorted, double q) {
    // Also keeps size() - 1 below from wrapping around on an empty vector.
    if (sorted.empty()) return 0;
    // For five values and q = 0.9 the position is 3.6, so the result is 0.4 of the fourth value
    // plus 0.6 of the fifth.
    double at = q * static_cast<double>(sorted.size() - 1);
    size_t lo = static_cast<size_t>(std::floor(at));
    // Clamped so that a single value, or q = 1, does not read past the end.
    size_t hi = std::min(lo + 1, sorted.size() - 1);
    double f = at - static_cast<double>(lo);
    return sorted[lo] * (1 - f) + sorted[hi] * f;
}

}  // namespace

Summary summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {quantile(values, 0.5), quantile(values, 0.1), quantile(values, 0.9), values.size()};
}

double median(std::vector<double> values) { return summarise(std::move(values)).median; }

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string msText(const Summary& s) {
    // The median alone picks the precision, so the three figures of one row share it.
    int d = s.median < 1 ? 3 : 2;
    return fixed(s.median, d) + " ms (p10–p90 " + fixed(s.p10, d) + "–" + fixed(s.p90, d) + ")";
}

std::string ratioText(double r) { return fixed(r, 2) + "×"; }

void progress(const std::string& line) {
    std::fprintf(stderr, "orsk-bench: %s\n", line.c_str());
    std::fflush(stderr);
}

// Each sample runs from the end of the previous frame to the end of this one, so the samples add
// up to the whole elapsed time. A count of zero or less gives an empty result.
std::vector<double> timeFrames(int count, const std::function<void()>& frame) {
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(std::max(count, 0)));
    uint64_t previous = nowNs();
    for (int i = 0; i < count; ++i) {
        frame();
        uint64_t now = nowNs();
        ms.push_back(static_cast<double>(now - previous) / 1e6);
        previous = now;
    }
    return ms;
}

// Runs argv to its end, finding argv[0] through PATH; argv must not be empty. With discard the
// output goes to /dev/null, otherwise stdout and stderr are collected together.
ProcessResult runProcess(const std::vector<std::string>& argv, bool discard) {
    ProcessResult result;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (discard) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        // Close-on-exec shuts the original pipe ends in the child, while the duplicates made as
        // descriptors 1 and 2 stay open.
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    }
    uint64_t start = nowNs();
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed, or the read loop below would never see the end of the
    // output.
    if (!discard) close(pipeFds[1]);
    if (rc != 0) {
        if (!discard) close(pipeFds[0]);
        result.output = "cannot start " + argv[0];
        return result;
    }
    // The pipe is drained before waiting: a child blocked on a full pipe could not exit, and
    // waitpid would not return.
    if (!discard) {
        char buf[4096];
        ssize_t got;
        while ((got = read(pipeFds[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(got));
        close(pipeFds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.wallMs = msSince(start);
    // Death by signal is reported as 128 plus its number, as shells do; SIGALRM (14) gives 142.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return result;
}

// mkdtemp fills in the X's in place, so it needs a writable, terminated copy. Returns an empty
// string when it fails.
std::string makeTempDirectory(const std::string& stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};
    return buf.data();
}

void removeTree(const std::string& path) {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

int64_t fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// The toolkit receives the form's address, so another form must be adopted before this one is
// destroyed.
void adopt(Bench& bench, FrmMain& form) {
    bench.toolkit.setEventHandler(&form);
    applyViewport(form.state.aspect, bench.toolkit);
}

}  // namespace orsk::bench
