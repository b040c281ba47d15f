// orsk-bake: command-line front end of the scene baker.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bake.h"
#include "memory_budget.h"
#include "model_bake.h"

// Runs one bake from the command line and turns its outcome into an exit status: 2 for bad
// arguments, 1 for a standard exception during the bake, 0 for success, help or version. Arguments
// are parsed first, then memory is checked, then either the town or an imported model is baked.
// Progress, warnings and errors go to stderr, which leaves stdout to the summary, help and version
// text.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    orsk::bake::ParsedArgs parsed = orsk::bake::parseArgs(args);
    if (!parsed.ok) {
        std::fprintf(stderr, "orsk-bake: %s\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.help) {
        std::fputs(orsk::bake::usageText().c_str(), stdout);
        return 0;
    }
    if (parsed.version) {
        std::puts("orsk-bake " ORSK_VERSION);
        return 0;
    }
    std::function<void(double)> progress;
    int lastShown = -1;
    if (isatty(fileno(stderr))) {
        progress = [&lastShown](double done) {
            int pct = static_cast<int>(done * 100.0);
            if (pct == lastShown) return;
            lastShown = pct;
            const int width = 40;
            // At 37 percent the integer division gives 37 * 40 / 100 = 14 marks, leaving 26 dots.
            int filled = pct * width / 100;
            std::fprintf(stderr, "\rbaking [%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                         std::string(static_cast<size_t>(width - filled), '.').c_str(), pct);
            std::fflush(stderr);
        };
    }
    try {
        // Before any work: a lightmap the machine cannot hold would fail only after minutes.
        orsk::bake::checkMemoryForBake(parsed.options.lightmapSize);
        auto warn = [&](const std::string& warning) {
            // The bar is redrawn with a carriage return and no newline, so a warning needs one
            // first or it would continue the bar's line.
            if (progress) std::fputs("\n", stderr);
            std::fprintf(stderr, "orsk-bake: warning: %s\n", warning.c_str());
        };
        orsk::bake::BakeReport report =
            parsed.options.importPath.empty()
                ? orsk::bake::bakeTown(parsed.options, progress)
                : orsk::bake::bakeImport(parsed.options, orsk::bake::viewerBesideThisProgram(), warn, progress);
        if (progress) std::fputs("\n", stderr);
        std::printf("%s\n", report.summary().c_str());
    } catch (const std::exception& error) {
        if (progress) std::fputs("\n", stderr);
        std::fprintf(stderr, "orsk-bake: %s\n", error.what());
        return 1;
    }
    return 0;
}
