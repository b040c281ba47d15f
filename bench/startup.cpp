// Start-up from process start to the first swapped frame, step by step, and geometry loading
// against cat.
#include <GL/gl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "bench.h"
#include "camera/camera.h"
#include "app/startup.h"
#include "scene/format.h"
#include "scene/geometry.h"
#include "scene/tga.h"

namespace orsk::bench {

namespace {

// What the child measures besides the viewer's own start-up steps, which it reports by name.
constexpr const char* ExecStep = "exec and libraries (to main)";
constexpr const char* ToolkitStep = "toolkit and window";
// The glFinish in this step makes its time cover the drawing itself, not just the queueing of GL
// commands.
constexpr const char* FrameStep = "first frame (events, draw, swap, glFinish)";

}  // namespace

// Runs the viewer's start-up once in a process of its own and prints the timings as text lines
// that startupSection parses. parentStartNs is the parent's nowNs() from just before the spawn.
// Both processes read the same monotonic clock, so the difference is valid across them and
// includes the spawn and library loading.
void startupChild(const char* programName, uint64_t parentStartNs) {
    // The parent waits on us; a window that is never exposed must not hang the whole run.
    alarm(60);
    std::vector<std::pair<std::string, double>> steps;
    // Starting from the parent's time makes the first step cover what happened before this process
    // could read a clock.
    uint64_t mark = parentStartNs;
    // Closes the current step and opens the next with a single clock reading, so no time falls
    // between steps. With mark at 1,000,000,000 ns and now at 1,045,000,000 ns, the step gets 45
    // ms.
    auto step = [&](const char* name) {
        uint64_t now = nowNs();
        steps.emplace_back(name, static_cast<double>(now - mark) / 1e6);
        mark = now;
    };
    // This has to stay ahead of any other work here, or that work would be counted as exec and
    // library time.
    step(ExecStep);

    // As runViewer and frmMainLoad do it, in their order, with the very steps they run.
    QtToolkit tk(programName);
    FrmMain form(tk);
    tk.createWindow(WindowCaption, InitialClientWidth, InitialClientHeight);
    tk.setEventHandler(&form);
    step(ToolkitStep);
    // Each finished start-up step is recorded under its own name, so a step added to runStartup
    // appears in the report without a change here.
    runStartup(form, [&](const StartupStep& done) { step(done.name); });
    AppState& s = form.state;

    // The frame loop's first turns: it waits for the window to be exposed before drawing.
    FrameTurn turn;
    // Turns that only waited are repeated, so the time until the window can be drawn counts
    // towards the first frame.
    while ((turn = frameLoopTurn(form)) == FrameTurn::Waited) {
    }
    // startupSection takes figures only from a child with status 0, so a lost window must not end
    // as a success.
    if (turn == FrameTurn::WindowGone) tk.endProcess(1);
    // Blocks until the GL commands issued so far are complete; without it the step could end while
    // the frame is still being rendered.
    glFinish();
    step(FrameStep);

    // Measured from the parent's start, not summed from the steps, and taken before the usage
    // query and printing so that reporting costs stay out of it.
    double total = static_cast<double>(nowNs() - parentStartNs) / 1e6;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // One line a step: its time, then its name (names have spaces).
    for (auto& [name, ms] : steps) std::printf("step %.3f %s\n", ms, name.c_str());
    std::printf("total %.3f\n", total);
    // Linux gives ru_maxrss in kilobytes, which is why startupSection divides by 1024 to get MiB.
    std::printf("rss_kb %ld\n", usage.ru_maxrss);
    // GL reserves texture name 0, so a 0 printed here marks a slot that got no texture;
    // startupSection looks for it.
    std::printf("textures %d %d %d %d\n", s.baseTextures[0], s.baseTextures[1], s.baseTextures[2],
                s.lightmapTextures[0]);
    std::printf("vertices %d\n", s.vertexCount);
    // The context is released from this thread before it is deleted.
    tk.makeCurrent(0);
    tk.deleteContext(s.renderContext);
    tk.endProcess(0);
}

// Starts the child once per run, gathers its figures by label and reports medians. One failed
// child ends the section with a failure row, and the samples gathered so far are dropped.
void startupSection(Bench& bench) {
    const std::string section = "Start-up";
    if (!bench.sceneLoaded) {
        bench.report.add(section, "first frame", "n/a: no bundled scene beside orsk-bench");
        return;
    }
    int runs = std::max(bench.options.startupRuns, 1);
    progress("start-up: " + std::to_string(runs) + " runs of the viewer's start-up in a child process");
    std::map<std::string, std::vector<double>> figures;
    // The map sorts its keys alphabetically, so the running order has to be kept separately.
    std::vector<std::string> order;  // the steps as the child ran them
    std::string textures;
    for (int r = 0; r < runs; ++r) {
        // Read immediately before the spawn and handed over as decimal text; anything placed
        // between the two would be charged to the child's first step.
        uint64_t start = nowNs();
        ProcessResult child = runProcess({bench.executable, "--startup-child", std::to_string(start)});
        if (child.status != 0) {
            bench.report.add(section, "first frame", "child failed (status " + std::to_string(child.status) + ")");
            // runProcess collects stdout and stderr together, so this includes the child's error
            // messages.
            progress("start-up child said: " + child.output);
            return;
        }
        std::istringstream lines(child.output);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string name;
            double value = 0;
            if (!(words >> name)) continue;
            if (name == "textures") {
                // Drops the nine characters of "textures ", so "textures 1 2 3 4" leaves "1 2 3
                // 4". A later run overwrites the value of an earlier one.
                textures = line.substr(9);
            } else if (name == "step") {
                std::string stepName;
                // The number is read first and the rest of the line is the name: "step 12.500
                // toolkit and window" gives 12.5 and "toolkit and window".
                if (words >> value && std::getline(words >> std::ws, stepName)) {
                    // The "step " prefix keeps a step's key apart from plain figures such as
                    // "total".
                    if (!figures.count("step " + stepName)) order.push_back(stepName);
                    figures["step " + stepName].push_back(value);
                }
            } else if (words >> value) {
                // Other lines are filed under their first word if a number follows; text without
                // one is ignored.
                figures[name].push_back(value);
            }
        }
    }
    double total = median(figures["total"]);
    std::string runsText = " (median of " + std::to_string(runs) + ")";
    bench.report.add(section, "process start to first swapped frame" + runsText, fixed(total, 1) + " ms", "≤ 500 ms",
                     verdict(total <= 500));
    for (const std::string& name : order) {
        // The range shown is the 10th to 90th percentile, not the extremes.
        Summary sm = summarise(figures["step " + name]);
        bench.report.add(section, "  " + name,
                         fixed(sm.median, 1) + " ms (range " + fixed(sm.p10, 1) + "–" + fixed(sm.p90, 1) + ")");
    }
    double rss = median(figures["rss_kb"]);
    bench.report.add(section, "peak resident memory", fixed(rss / 1024.0, 1) + " MiB");
    // A 0 in the second to fourth place follows a space, and one in the first place is caught by
    // the test at position 0. A name such as 10 matches neither.
    if (textures.find(" 0") != std::string::npos || textures.rfind("0 ", 0) == 0)
        bench.report.notes.push_back("Start-up: a texture slot stayed 0 (texture names: " + textures + ").");
}

// Times one geometry load and one batch build in this fresh process and prints them as name and
// value pairs for coldLoad.
void loadChild(const char* programName, const std::string& directory) {
    // The toolkit is up before the viewer loads its geometry, so it is here too (untimed).
    QtToolkit tk(programName);
    AppState s;
    uint64_t t = nowNs();
    loadGeometry(s, directory);
    double load = msSince(t);
    t = nowNs();
    buildBatches(s);
    double batches = msSince(t);
    std::printf("load %.4f\nbatches %.4f\nvertices %d\n", load, batches, s.vertexCount);
    tk.endProcess(0);
}

// Uses a new child per run, because a repeated load in one process could reuse memory already
// mapped. A failed child returns before ok is set from the samples, so callers must test ok before
// using the times.
LoadTimes coldLoad(Bench& bench, const std::string& directory, int runs) {
    LoadTimes result;
    std::vector<double> loads, batches;
    for (int r = 0; r < std::max(runs, 1); ++r) {
        ProcessResult child = runProcess({bench.executable, "--load-child", directory});
        if (child.status != 0) return result;
        std::istringstream lines(child.output);
        std::string name;
        double value = 0;
        while (lines >> name >> value) {
            if (name == "load") loads.push_back(value);
            if (name == "batches") batches.push_back(value);
            if (name == "vertices") result.vertices = static_cast<int64_t>(value);
        }
    }
    // Equal counts ensure that both medians come from the same runs.
    result.ok = !loads.empty() && loads.size() == batches.size();
    result.loadMs = median(loads);
    result.batchMs = median(batches);
    return result;
}

// Compares the loader with one cat process reading the same files. The cat time is the wall time
// of the whole process, start included, while the load time is taken inside the child around
// loadGeometry alone.
void compareWithCat(Bench& bench, const std::string& directory, const std::string& label, int runs) {
    const std::string section = "Start-up";
    std::vector<std::string> cat{"cat"};
    int64_t bytes = 0;
    for (const GeometryFile& file : GeometryFiles) {
        std::string path = directory + "/" + file.name;
        cat.push_back(path);
        bytes += fileSize(path);
    }
    // One read of each first, so both sides find the files in the page cache.
    runProcess(cat, true);
    std::vector<double> catMs;
    for (int r = 0; r < std::max(runs, 1); ++r) catMs.push_back(runProcess(cat, true).wallMs);
    LoadTimes cold = coldLoad(bench, directory, runs);
    if (!cold.ok) {
        bench.report.add(section, "geometry load, " + label, "n/a: the load child failed");
        return;
    }
    double load = cold.loadMs, byCat = median(catMs);
    double mb = static_cast<double>(bytes) / 1e6;
    // Both sides read the same bytes, so the speed ratio is the inverse ratio of the times: cat at
    // 12 ms and the loader at 20 ms give 0.60×, which meets the target.
    double ratio = byCat / load;  // loader speed ÷ cat's speed
    bench.report.add(section, "geometry load into fresh memory, " + label + " (" + fixed(mb, 2) + " MB)",
                     fixed(load, 2) + " ms = " + fixed(mb / (load / 1000), 0) + " MB/s");
    bench.report.add(section, "cat of the same files > /dev/null, " + label,
                     fixed(byCat, 2) + " ms = " + fixed(mb / (byCat / 1000), 0) + " MB/s");
    bench.report.add(section, "loader speed ÷ cat speed, " + label, ratioText(ratio), "≥ 0.5×", verdict(ratio >= 0.5));
}

void loadSection(Bench& bench) {
    if (!bench.sceneLoaded) return;
    progress("load: geometry loading against cat, " + std::to_string(bench.options.loadRuns) + " runs");
    compareWithCat(bench, bench.toolkit.executableDirectory(), "bundled scene", bench.options.loadRuns);
}

}  // namespace orsk::bench
