// Opening a model from the desktop: orsk-open FILE to the viewer's first picture of it, with an
// empty cache and again from the cache, beside Debian's f3d rendering the same file to a picture.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "app/frmMain.h"
#include "bench.h"
#include "model_writer.h"
// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace orsk::bench {

namespace {

// About `triangles` in a grid of spheres, as the import section's curved models.
fixture::Model spheres(int triangles) {
    fixture::Model model;
    model.materials = {fixture::flatMaterial({0.8f, 0.5f, 0.3f})};
    const int count = 16;
    // A sphere of s slices and s / 2 stacks has about s * s triangles: 10000 / 16 is 625 a sphere,
    // so 25 slices and 12 stacks. The lower limits keep a tiny request from giving a degenerate
    // sphere.
    const int slices = std::max(6, static_cast<int>(std::sqrt(static_cast<double>(triangles) / count)));
    // k % 4 and k / 4 give column and row of a 4 x 4 grid with centres 3 units apart.
    for (int k = 0; k < count; ++k)
        fixture::addSphere(model, {static_cast<float>(k % 4) * 3, 1, static_cast<float>(k / 4) * 3}, {1, 1, 1}, slices,
                           std::max(3, slices / 2), 0);
    return model;
}

// Rows of boxes of many heights, as in a town.
fixture::Model boxes(int triangles) {
    fixture::Model model;
    model.materials = {fixture::flatMaterial({0.7f, 0.7f, 0.75f})};
    // A box has 12 triangles, so 10000 gives 833 boxes. The side is rounded up, here to 29, so
    // that the square grid has room for them all.
    const int count = std::max(1, triangles / 12), side = static_cast<int>(std::ceil(std::sqrt(count)));
    for (int k = 0; k < count; ++k) {
        const float x = static_cast<float>(k % side) * 3, z = static_cast<float>(k / side) * 3;
        // 37 and 11 share no factor, so eleven boxes in a row get eleven different heights, from
        // 0.5 to 3.5; k = 1 gives 37 % 11 = 4 and a height of 1.7. Boxes 1.5 wide at a spacing of
        // 3 leave gaps of 1.5.
        fixture::addBox(model, {x, 0, z}, {x + 1.5f, 0.5f + static_cast<float>((k * 37) % 11) * 0.3f, z + 1.5f}, 0);
    }
    return model;
}

// Searches the window tree depth first for a window with both the viewer's caption and the given
// process id, and returns 0 if there is none. The id is what tells this run's viewer from another
// one already open on the desktop.
Window findCaptioned(Display* d, Window parent, pid_t pid) {
    Window root, parentOut, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, parent, &root, &parentOut, &children, &n)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* value = nullptr;
            // Xlib hands back 32-bit properties as an array of long, even where long has 64 bits,
            // hence the cast. The count is checked before the value is used, as a window without
            // the property gives none.
            if (std::strcmp(name, WindowCaption) == 0 &&
                XGetWindowProperty(d, children[i], XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                                   &type, &format, &count, &after, &value) == Success &&
                value && count == 1 && static_cast<pid_t>(*reinterpret_cast<long*>(value)) == pid)
                found = children[i];
            if (value) XFree(value);
            XFree(name);
        }
        // Window managers often put a program's window inside a frame of their own, so the search
        // cannot stop at the root's direct children.
        if (!found) found = findCaptioned(d, children[i], pid);
    }
    if (children) XFree(children);
    return found;
}

// Xlib's default handler ends the process on an error. Windows can vanish between being listed and
// being asked about, and with this handler such a request just fails and the search goes on.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// Whether the lower half of the window, where the ground and the model stand, shows something
// other than the viewer's clear colour (or the black of a window not yet drawn): the first
// swapped frame of the scene.
bool sceneShown(Display* d, Window w) {
    XWindowAttributes a{};
    // Reading the image of a window that is not viewable is an X error, so the map state is tested
    // first.
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width < 8 || a.height < 8) return false;
    const int top = a.height / 2, rows = a.height - top;
    XImage* image = XGetImage(d, w, 0, top, a.width, rows, AllPlanes, ZPixmap);
    if (!image) return false;
    int drawn = 0;
    // Every second pixel of every second row is a quarter of the pixels, which makes each poll
    // cheaper.
    for (int y = 0; y < rows; y += 2)
        for (int x = 0; x < a.width; x += 2) {
            // The mask drops the bits above the 24 of colour, which may hold padding or alpha.
            const unsigned long p = XGetPixel(image, x, y) & 0xffffff;
            drawn += p != 0 && p != 0x1a3380;
        }
    XDestroyImage(image);
    // Each sample stands for four pixels, so this asks for more than a quarter of the lower half.
    // At 800 x 600 that is over 15000 of the 60000 samples.
    return drawn * 4 > a.width * rows / 4;
}

// Milliseconds from starting orsk-open on the file to the viewer's picture of the model; the
// viewer is then ended. Empty when it did not get there within a minute.
std::optional<double> openToPicture(Display* d, const std::string& launcher, const std::string& file,
                                    const std::string& cache, const std::string& log) {
    std::vector<std::string> environment{"XDG_CACHE_HOME=" + cache};
    // The inherited entry is left out, so the child sees just one XDG_CACHE_HOME; 15 is the length
    // of the name with its equals sign.
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "XDG_CACHE_HOME=", 15) != 0) environment.emplace_back(*entry);
    std::vector<char*> envp;
    // These pointers refer to the strings in environment, which must not change or grow from here
    // until the exec.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Taken before the fork, so the figure includes starting the process.
    const uint64_t start = nowNs();
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        char* const argv[] = {const_cast<char*>(launcher.c_str()), const_cast<char*>(file.c_str()), nullptr};
        execve(launcher.c_str(), argv, envp.data());
        // Reached only if execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the benchmark, and the parent sees the ended child in its polling loop.
        _exit(127);
    }
    std::optional<double> ms;
    // The launcher becomes the viewer: the window carries its process id.
    Window w = 0;
    // First looks for the window, then keeps it and polls its picture. The pause of 2 ms, plus the
    // time the checks take, limits how finely the result is measured.
    while (msSince(start) < 60000) {
        if (!w) w = findCaptioned(d, DefaultRootWindow(d), pid);
        if (w && sceneShown(d, w)) {
            ms = msSince(start);
            break;
        }
        int status = 0;
        // The process ended before showing a picture. This call has already reaped it, so the
        // function returns without the kill and wait below.
        if (waitpid(pid, &status, WNOHANG) == pid) return std::nullopt;
        usleep(2000);
    }
    // Runs after a picture and after a timeout alike. Waiting for the end keeps this viewer from
    // running on into the next measurement.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return ms;
}

}  // namespace

// Each round opens the model with an empty cache, again with the cache that left behind, then
// starts the cached viewer directly and lets f3d render the file. The rows compare medians over
// the rounds, and one failed open gives up on that model.
void openSection(Bench& bench) {
    const std::string section = "Open";
    const std::string folder = bench.toolkit.executableDirectory();
    const std::string launcher = folder + "/orsk-open";
    if (access(launcher.c_str(), X_OK) != 0) {
        bench.report.add(section, "models", "n/a: no orsk-open beside orsk-bench");
        return;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        bench.report.add(section, "models", "n/a: no display");
        return;
    }
    // The handler applies to the whole process, not just to this connection.
    XSetErrorHandler(ignoreErrors);
    const bool haveF3d = runProcess({"f3d", "--version"}, true).status == 0;
    // The start-up run count is reused but held to three, as each round opens the viewer several
    // times.
    const int runs = std::clamp(bench.options.startupRuns, 1, 3);
    const std::string root = makeTempDirectory("orsk-bench-open");
    struct Case {
        const char* name;
        fixture::Model (*make)(int);
        int triangles;
    } cases[] = {{"spheres", spheres, 10000}, {"boxes", boxes, 10000}};
    for (const Case& c : cases) {
        const std::string label = std::string(c.name) + ", " + std::to_string(c.triangles / 1000) + " k triangles";
        const std::string file = root + "/" + c.name + ".gltf";
        fixture::writeGltf(file, fixture::merged(c.make(c.triangles)));
        progress("open: " + label + ", " + std::to_string(runs) + " runs");
        std::vector<double> first, second, direct, f3d;
        bool failed = false;
        for (int r = 0; r < runs && !failed; ++r) {
            // A folder of its own for each round is what makes the first open a cold one.
            const std::string cache = root + "/cache" + std::to_string(r);
            // -1 marks a failed open, as a measured time cannot be negative. The warm open is
            // skipped after a failed cold one, since it would have no cache to rely on.
            const double cold = openToPicture(d, launcher, file, cache, root + "/open.txt").value_or(-1);
            const double warm = cold < 0 ? -1 : openToPicture(d, launcher, file, cache, root + "/open.txt").value_or(-1);
            // The viewer copy in the cache started by itself: what a second open costs at least.
            std::error_code error;
            // With the error_code argument a missing folder gives an empty loop instead of an
            // exception.
            for (const auto& scene : std::filesystem::directory_iterator(cache + "/orsk-multipass/scenes", error))
                if (std::optional<double> own = openToPicture(d, (scene.path() / "orsk-multipass").string(), file, cache,
                                                              root + "/open.txt"))
                    direct.push_back(*own);
            // Comes before the failure check, so the cache is removed either way.
            removeTree(cache);
            failed = cold < 0 || warm < 0;
            if (failed) break;
            first.push_back(cold);
            second.push_back(warm);
            if (haveF3d) {
                // The viewer's window size, one picture written and the program ended.
                ProcessResult picture = runProcess({"f3d", "--output=" + root + "/f3d.png",
                                                    "--resolution=" + std::to_string(InitialClientWidth) + "," +
                                                        std::to_string(InitialClientHeight),
                                                    file},
                                                   true);
                if (picture.status == 0) f3d.push_back(picture.wallMs);
            }
        }
        if (failed) {
            bench.report.add(section, label, "failed: no picture from orsk-open within a minute");
            // Each launch truncates this log, so it holds the output of the last one, the one that
            // failed.
            std::ifstream said(root + "/open.txt");
            progress("orsk-open said: " + std::string(std::istreambuf_iterator<char>(said), {}));
            continue;
        }
        const double cold = median(first), warm = median(second);
        const std::string runsText = " (median of " + std::to_string(runs) + ")";
        // With no f3d time there is nothing to compare against, so these rows carry no target or
        // verdict.
        if (f3d.empty()) {
            bench.report.add(section, label + ": first open" + runsText, fixed(cold, 0) + " ms");
            bench.report.add(section, label + ": second open, from the cache" + runsText, fixed(warm, 0) + " ms");
            bench.report.add(section, label + ": f3d --output", haveF3d ? "failed" : "n/a: f3d not installed (scripts/bench.sh installs it)");
            continue;
        }
        const double reference = median(f3d);
        bench.report.add(section, label + ": f3d --output, file to picture" + runsText, fixed(reference, 0) + " ms");
        const bool goalModel = c.triangles == 10000;
        bench.report.add(section, label + ": first open, baked" + runsText,
                         fixed(cold, 0) + " ms = " + ratioText(cold / reference) + " f3d",
                         goalModel ? "≤ 3× f3d" : "", goalModel ? verdict(cold <= 3 * reference) : "");
        bench.report.add(section, label + ": second open, from the cache" + runsText,
                         fixed(warm, 0) + " ms = " + ratioText(warm / reference) + " f3d", "≤ f3d",
                         verdict(warm <= reference));
        // With a warm median of 420 ms and a direct one of 390, the launcher adds 30. The two come
        // from separate runs, so noise can make the difference negative.
        if (!direct.empty())
            bench.report.add(section, label + ": the cached viewer started by itself" + runsText,
                             fixed(median(direct), 0) + " ms; the launcher adds " + fixed(warm - median(direct), 0) + " ms");
    }
    XCloseDisplay(d);
    removeTree(root);
}

}  // namespace orsk::bench
