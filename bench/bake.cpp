// The scene baker on the bundled scene: wall time, rays per second, speed-up with threads.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "bench.h"

namespace orsk::bench {

namespace {

// A number as the baker may print it: "12345678", "12,345,678", "12.3M", "4.5 k".
double parseCount(std::string digits, const std::string& suffix) {
    // strtod stops at the first comma, so "12,345,678" would read as 12 if the commas stayed in.
    digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
    double v = std::strtod(digits.c_str(), nullptr);
    if (!suffix.empty()) {
        // tolower is undefined for a negative char, hence the cast to unsigned char first.
        char s = static_cast<char>(std::tolower(static_cast<unsigned char>(suffix[0])));
        if (s == 'k') v *= 1e3;
        if (s == 'm') v *= 1e6;
        if (s == 'g' || s == 'b') v *= 1e9;
    }
    return v;
}

}  // namespace

// The ray count from the baker's summary line: the number next to the word "rays" on the last line
// that has one. Returns a negative value when there is none.
double raysFromSummary(const std::string& output) {
    std::istringstream lines(output);
    std::string line, last;
    while (std::getline(lines, line)) {
        // A progress bar redraws with carriage returns; the summary is what follows the last one.
        auto cr = line.rfind('\r');
        if (cr != std::string::npos) line = line.substr(cr + 1);
        if (line.find("rays") != std::string::npos) last = line;
    }
    // Stays empty when no line mentions rays; -1 then tells the caller that there is no count, as
    // it does when neither pattern matches.
    if (last.empty()) return -1;
    // The number comes before the word: "12.3M rays" gives "12.3" and "M", so 12,300,000. Without
    // a letter the second group is empty and the number is taken as it stands.
    static const std::regex before(R"(([0-9][0-9,]*(?:\.[0-9]+)?)\s*([kKmMgG]?)\s+rays)");
    // The number comes after the word, as in "rays: 4.5 k". The closing \b accepts a letter only
    // where the word ends, so "rays: 12 meshes" reads as 12 and not as 12 million.
    static const std::regex after(R"(rays\s*[:=]?\s*([0-9][0-9,]*(?:\.[0-9]+)?)\s*([kKmMgG]?)\b)");
    std::smatch m;
    if (std::regex_search(last, m, before)) return parseCount(m[1], m[2]);
    if (std::regex_search(last, m, after)) return parseCount(m[1], m[2]);
    return -1;
}

// Runs everything first and reports afterwards: each thread count is baked bakeRuns times, its
// median wall time goes into a map, and the rows are worked out from that map once all runs have
// succeeded.
void bakeSection(Bench& bench) {
    const std::string section = "Bake";
    std::string baker = bench.toolkit.executableDirectory() + "/orsk-bake";
    if (access(baker.c_str(), X_OK) != 0) {
        bench.report.add(section, "bundled scene", "n/a: no orsk-bake beside orsk-bench");
        return;
    }
    ProcessResult help = runProcess({baker, "--help"});
    // The help text decides how threads are limited below: by the baker's own option, or by
    // taskset when the option isn't listed.
    bool threadsOption = help.output.find("--threads") != std::string::npos;
    // sysconf returns -1 on failure, which the max turns into one core.
    long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));

    // One thread always comes first because the speed-ups divide by its time. The counts stay
    // distinct: 1 core gives {1}, 2 give {1, 2}, 8 give {1, 2, 8}.
    std::vector<long> threadCounts{1};
    if (cores >= 2) threadCounts.push_back(2);
    if (cores > 2) threadCounts.push_back(cores);

    std::string root = makeTempDirectory("orsk-bench-bake");
    std::map<long, double> wall;
    double rays = -1;
    for (long threads : threadCounts) {
        std::vector<double> times;
        for (int r = 0; r < std::max(bench.options.bakeRuns, 1); ++r) {
            std::string out = root + "/t" + std::to_string(threads) + "-" + std::to_string(r);
            std::error_code ignored;
            std::filesystem::create_directories(out, ignored);  // the baker writes into an existing directory
            std::vector<std::string> argv;
            if (!threadsOption) {
                // No thread option: keep the baker to the first cores by affinity instead.
                argv = {"taskset", "-c", "0-" + std::to_string(threads - 1)};
            }
            argv.push_back(baker);
            argv.insert(argv.end(), {"--out", out});
            if (threadsOption) argv.insert(argv.end(), {"--threads", std::to_string(threads)});
            progress("bake: " + std::to_string(threads) + " thread(s), run " + std::to_string(r + 1));
            ProcessResult run = runProcess(argv);
            // Removed before the status check, so a failed run's output goes too.
            removeTree(out);
            // One failed run ends the section, and no timing rows appear even for thread counts
            // already measured.
            if (run.status != 0) {
                bench.report.add(section, std::to_string(threads) + " thread(s)",
                                 "failed (status " + std::to_string(run.status) + ")");
                progress("bake said: " + run.output);
                removeTree(root);
                return;
            }
            times.push_back(run.wallMs / 1000);
            double r2 = raysFromSummary(run.output);
            // A run without a readable count leaves the earlier one in place. This single figure
            // serves the rates of all thread counts.
            if (r2 > 0) rays = r2;
        }
        wall[threads] = median(times);
    }
    removeTree(root);

    for (long threads : threadCounts) {
        double t = wall[threads];
        std::string figure = "wall time, " + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        std::string measured = fixed(t, 2) + " s";
        // 24 million rays in 8 s print as 3.00 M rays/s.
        if (rays > 0) measured += ", " + fixed(rays / t / 1e6, 2) + " M rays/s";
        if (threads == 2)
            bench.report.add(section, figure, measured, "≤ 10 s", verdict(t <= 10));
        else
            bench.report.add(section, figure, measured);
    }
    if (rays > 0)
        bench.report.add(section, "rays cast (from the summary line)", fixed(rays / 1e6, 2) + " M");
    else
        bench.report.add(section, "rays cast", "n/a: no ray count in the summary line");
    for (long threads : threadCounts) {
        if (threads == 1) continue;
        // With 16 s on one thread and 4 s on eight, the speed-up is 4 and the efficiency 0.5,
        // which misses the target; 10 s on two threads gives 1.6 and 0.8.
        double speedUp = wall[1] / wall[threads];
        double efficiency = speedUp / double(threads);
        bench.report.add(section, "speed-up 1 → " + std::to_string(threads) + " threads",
                         ratioText(speedUp) + " = " + fixed(efficiency, 2) + " of linear", "≥ 0.8 of linear",
                         verdict(efficiency >= 0.8));
    }
    if (!threadsOption) bench.report.notes.push_back("Bake: orsk-bake has no --threads; the thread counts were set by CPU affinity (taskset).");
}

}  // namespace orsk::bench
