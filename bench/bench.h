// Shared pieces of orsk-bench: options, the result table, timing, statistics and the sections.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/frmMain.h"
#include "platform/QtToolkit.h"

namespace orsk::bench {

struct Options {
    int frames = 2000;       // frames per figure in the frame and shell sections
    int rounds = 4;          // interleaved rounds those frames are split into
    int warmup = 60;         // frames thrown away before each figure's first round
    int startupRuns = 5;
    int loadRuns = 20;       // repeats of a geometry load (and of cat) on the bundled scene
    int scaleFrames = 300;   // frames per synthetic scene; a tenth of it (at least 30) at 1 M vertices
    int bakeRuns = 1;
    std::vector<std::string> sections{"frame", "shell", "startup", "load", "scaling", "bake", "import", "open", "charts"};
    bool wants(const std::string& section) const;
};

// One line of the result table.
struct Row {
    std::string section, figure, measured, target, met;  // met: "yes", "no" or "" when there is no target
};

struct Report {
    std::vector<Row> rows;
    std::vector<std::string> notes;  // printed under the table
    void add(std::string section, std::string figure, std::string measured, std::string target = "",
             std::string met = "");
};

inline const char* verdict(bool ok) { return ok ? "yes" : "no"; }

uint64_t nowNs();
double msSince(uint64_t startNs);

struct Summary {
    double median = 0, p10 = 0, p90 = 0;
    size_t count = 0;
};
Summary summarise(std::vector<double> values);
double median(std::vector<double> values);

std::string fixed(double value, int decimals);
// "12.34 ms (p10-p90 12.1-12.9)"
std::string msText(const Summary& s);
std::string ratioText(double r);
void progress(const std::string& line);

// Runs frame() count times; each value is the time from one frame's start to the next one's, in ms.
std::vector<double> timeFrames(int count, const std::function<void()>& frame);

// A child process's end: its exit status, wall time and what it wrote to stdout and stderr.
struct ProcessResult {
    int status = -1;
    double wallMs = 0;
    std::string output;
};
// Runs argv[0] (a path, or a name looked up on PATH) with stdout and stderr captured, or sent to
// /dev/null when discard is set.
ProcessResult runProcess(const std::vector<std::string>& argv, bool discard = false);

std::string makeTempDirectory(const std::string& stem);
void removeTree(const std::string& path);
int64_t fileSize(const std::string& path);

// The window every frame figure is drawn in.
inline constexpr int BenchWidth = 800;
inline constexpr int BenchHeight = 600;

// What the sections share: the toolkit, the window's form holding the bundled scene, loaded as
// the viewer's start-up loads it, and the floor (clear and swap) once measured.
struct Bench {
    Bench(QtToolkit& toolkit, FrmMain& scene) : toolkit(toolkit), scene(scene) {}
    QtToolkit& toolkit;
    FrmMain& scene;
    bool sceneLoaded = false;
    std::string executable;  // this program, for the start-up child
    Options options;
    Report report;
    double floorMs = -1;  // reference A's median, set by the frame section or measured on demand
};

// Makes form the window's event handler and gives its state the window's viewport and aspect.
void adopt(Bench& bench, FrmMain& form);
double floorMedianMs(Bench& bench);

void frameSection(Bench& bench);
void shellSection(Bench& bench);
void startupSection(Bench& bench);
void loadSection(Bench& bench);
void scalingSection(Bench& bench);
void bakeSection(Bench& bench);
void importSection(Bench& bench);
void openSection(Bench& bench);
void chartsSection(Bench& bench);

// The child side of the start-up section: the viewer's start-up step by step, timed from the
// parent's clock reading; prints one "name value" line per figure and ends the process.
[[noreturn]] void startupChild(const char* programName, uint64_t parentStartNs);

// The child side of a cold geometry load: the files in directory loaded into fresh memory, as the
// viewer loads them once at start-up; prints "load", "batches" (ms) and "vertices", ends the process.
[[noreturn]] void loadChild(const char* programName, const std::string& directory);

struct LoadTimes {
    double loadMs = 0, batchMs = 0;
    int64_t vertices = 0;
    bool ok = false;
};
// Medians over runs of loadChild on the directory, each in a process of its own.
LoadTimes coldLoad(Bench& bench, const std::string& directory, int runs);

// Geometry loading against cat on the files in directory; adds its rows under the given label.
void compareWithCat(Bench& bench, const std::string& directory, const std::string& label, int runs);

}  // namespace orsk::bench
