// orsk-open as the desktop runs it: a model file opened with gio, the launcher registered as its
// default application in a temporary XDG_DATA_HOME, baked into a temporary XDG_CACHE_HOME and
// shown in the viewer's window; the cache used again, a changed file baked anew, a Cancel and a
// corrupt file leaving nothing behind.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
// clang-format on
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "fixtures.h"
#include "model_writer.h"
#include "viewer_process.h"

namespace fs = std::filesystem;

namespace {

std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A box facing the start view in one flat colour.
void writeBox(const fs::path& file, fixture::Float3 colour) {
    fixture::Model model;
    model.materials = {fixture::flatMaterial(colour)};
    fixture::addBox(model, {0, 0, 0}, {1, 1, 1}, 0);
    fixture::writeGltf(file.string(), model);
}

// The share of the picture's middle third that is mostly the channel (0 red, 1 green).
double shareOf(const Image& img, int channel) {
    if (img.empty()) return 0;
    int hits = 0, all = 0;
    for (int y = img.height / 3; y < 2 * img.height / 3; ++y)
        for (int x = img.width / 3; x < 2 * img.width / 3; ++x, ++all) {
            const auto c = img.at(x, y);
            const int other = channel == 0 ? std::max(c[1], c[2]) : std::max(c[0], c[2]);
            hits += c[channel] > 40 && c[channel] > 2 * other;
        }
    return static_cast<double>(hits) / all;
}

struct OpenTest : ::testing::Test {
    fs::path dir = freshTestDirectory("orsk-open");
    fs::path data = dir / "data", config = dir / "config", cache = dir / "cache", scenes = cache / "orsk-multipass/scenes";
    ViewerProcess x{dir.string()};  // the display and its pixels; it starts no viewer of its own
    std::vector<pid_t> started;

    void SetUp() override {
        ASSERT_NE(x.display(), nullptr) << "no test display";
        // The package's entry for model files, starting the built launcher.
        fs::create_directories(data / "applications");
        std::string entry = fileText(fs::path(ORSK_SOURCE_DIR) / "packaging/orsk-open.desktop");
        entry = std::regex_replace(entry, std::regex("\nExec=orsk-open"), "\nExec=" + std::string(ORSK_OPEN_BIN));
        std::ofstream(data / "applications/orsk-open.desktop") << entry;
        fs::create_directories(config);
        std::ofstream(config / "mimeapps.list") << "[Default Applications]\nmodel/gltf+json=orsk-open.desktop\n";
    }

    void TearDown() override {
        for (pid_t pid : started) kill(pid, SIGKILL);
        endViewers();
        if (!HasFailure()) fs::remove_all(dir);
    }

    // Runs argv with the test's XDG folders, stdout and stderr into `log` in the test directory.
    pid_t spawn(std::vector<std::string> argv, const std::string& log) {
        std::vector<std::string> environment{"XDG_DATA_HOME=" + data.string(), "XDG_CONFIG_HOME=" + config.string(),
                                             "XDG_CACHE_HOME=" + cache.string()};
        argv.insert(argv.begin(), environment.begin(), environment.end());
        argv.insert(argv.begin(), "env");
        const std::string logPath = (dir / log).string();
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            setpgid(0, 0);
            std::vector<char*> args;
            for (std::string& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp("env", args.data());
            _exit(127);
        }
        started.push_back(pid);
        return pid;
    }

    std::optional<int> waitFor(pid_t pid, int timeoutMs) {
        for (int waited = 0; waited <= timeoutMs; waited += 20) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(started, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            sleepMs(20);
        }
        return std::nullopt;
    }

    // The way a file manager opens the file; gio ends once it has started the launcher.
    void gioOpen(const fs::path& file) {
        pid_t gio = spawn({"gio", "open", file.string()}, "gio.txt");
        EXPECT_EQ(waitFor(gio, 10000), 0) << fileText(dir / "gio.txt");
    }

    Window waitForWindow(const std::string& title, int timeoutMs) {
        for (int waited = 0; waited <= timeoutMs; waited += 50) {
            if (Window w = findWindowTitled(x.display(), title)) return w;
            sleepMs(50);
        }
        return 0;
    }

    // The viewer's picture once the model is in it; the viewer is then ended.
    Image viewerPicture(int channel) {
        Window w = waitForWindow(ViewerCaption, 60000);
        if (!w) {
            ADD_FAILURE() << "no viewer window\n" << fileText(dir / "gio.txt");
            return {};
        }
        Image img;
        for (int waited = 0; waited < 5000 && shareOf(img, channel) < 0.1; waited += 100) {
            sleepMs(100);
            img = x.grabWindow(w);
        }
        endViewers();
        return img;
    }

    void endViewers() {
        while (Window w = findWindowTitled(x.display(), ViewerCaption)) endWindowOwner(x.display(), w);
    }

    // The cache's scene folders and any work folder beside them.
    std::vector<std::string> cacheEntries() {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(scenes, error)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void key(Window w, const char* keysym, bool control = false) {
        Display* d = x.display();
        XRaiseWindow(d, w);
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, False);
        sleepMs(200);
        KeyCode ctrl = XKeysymToKeycode(d, XStringToKeysym("Control_L"));
        KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym));
        if (control) XTestFakeKeyEvent(d, ctrl, True, 0);
        XTestFakeKeyEvent(d, code, True, 0);
        XSync(d, False);
        sleepMs(60);
        XTestFakeKeyEvent(d, code, False, 0);
        if (control) XTestFakeKeyEvent(d, ctrl, False, 0);
        XSync(d, False);
    }

    void closeFromWindowManager(Window w) {
        Display* d = x.display();
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        XSync(d, False);
    }

    // The clipboard's text, as a program that pastes gets it ("" when nobody holds it).
    std::string clipboard() {
        Display* d = x.display();
        Window own = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        Atom selection = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
             property = XInternAtom(d, "ORSK_PASTE", False);
        XConvertSelection(d, selection, utf8, property, own, CurrentTime);
        XSync(d, False);
        std::string text;
        for (int waited = 0; waited < 3000; waited += 20) {
            XEvent e;
            if (XCheckTypedWindowEvent(d, own, SelectionNotify, &e)) {
                Atom type;
                int format;
                unsigned long count, after;
                unsigned char* value = nullptr;
                if (e.xselection.property != 0 &&
                    XGetWindowProperty(d, own, property, 0, 1 << 16, True, AnyPropertyType, &type, &format, &count,
                                       &after, &value) == Success && value)
                    text.assign(reinterpret_cast<char*>(value), count);
                if (value) XFree(value);
                break;
            }
            sleepMs(20);
        }
        XDestroyWindow(d, own);
        return text;
    }
};

}  // namespace

TEST_F(OpenTest, GioOpenShowsTheModelLitThenTheCacheThenTheChangedFile) {
    const fs::path model = dir / "box.gltf";
    writeBox(model, {0.9f, 0.1f, 0.1f});
    gioOpen(model);
    Image first = viewerPicture(0);
    EXPECT_GT(shareOf(first, 0), 0.1) << "the red box in the middle of the view";
    ASSERT_EQ(cacheEntries().size(), 1u);
    const std::string key = cacheEntries()[0];
    const fs::path lightmap = scenes / key / "lightmap.tga";
    ASSERT_TRUE(fs::exists(lightmap)) << key;
    const auto baked = fs::last_write_time(lightmap);

    // Again: the scene comes from the cache, untouched, and no bake runs (no work folder, no window).
    gioOpen(model);
    Image second = viewerPicture(0);
    EXPECT_GT(shareOf(second, 0), 0.1);
    EXPECT_LT(first.meanDifference(second), 2.0) << "the same picture";
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{key});
    EXPECT_EQ(fs::last_write_time(lightmap), baked);
    EXPECT_EQ(fileText(dir / "gio.txt").find("orsk-open:"), std::string::npos) << fileText(dir / "gio.txt");

    // The file changed: a bake of its own, and the new colour shows.
    writeBox(model, {0.1f, 0.8f, 0.1f});
    gioOpen(model);
    Image changed = viewerPicture(1);
    EXPECT_GT(shareOf(changed, 1), 0.1) << "the green box";
    std::vector<std::string> now = cacheEntries();
    EXPECT_EQ(now.size(), 2u);
    EXPECT_TRUE(std::find(now.begin(), now.end(), key) != now.end());
    for (const std::string& name : now) EXPECT_EQ(name.find(".work-"), std::string::npos) << name;
}

TEST_F(OpenTest, CancelDuringABakeLeavesNothingInTheCache) {
    const fs::path model = dir / "box.gltf";
    writeBox(model, {0.9f, 0.1f, 0.1f});
    struct Way {
        const char* name;
        bool escape;  // else the window manager's close
    } ways[] = {{"Escape", true}, {"closed by the window manager", false}};
    for (const Way& way : ways) {
        // A bake of some seconds: a lightmap four times the default.
        pid_t launcher = spawn({ORSK_OPEN_BIN, "--lightmap-size", "2048", model.string()}, "open.txt");
        Window progress = waitForWindow("Opening box.gltf", 30000);
        ASSERT_NE(progress, 0u) << way.name << "\n" << fileText(dir / "open.txt");
        // Cancelled while the baker writes into its work folder.
        for (int waited = 0; waited < 10000 && cacheEntries().empty(); waited += 50) sleepMs(50);
        ASSERT_EQ(cacheEntries().size(), 1u);
        EXPECT_EQ(cacheEntries()[0].rfind(".work-", 0), 0u) << cacheEntries()[0];
        sleepMs(500);
        if (way.escape)
            key(progress, "Escape");
        else
            closeFromWindowManager(progress);
        EXPECT_EQ(waitFor(launcher, 10000), 1) << way.name;
        EXPECT_EQ(cacheEntries(), std::vector<std::string>{}) << way.name;
        EXPECT_NE(fileText(dir / "open.txt").find("orsk-open: cancelled\n"), std::string::npos) << fileText(dir / "open.txt");
        EXPECT_EQ(findWindowTitled(x.display(), ViewerCaption), 0u) << "no viewer after a Cancel";
    }
    // No baker left running on the cancelled bakes.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string command = fileText(entry.path() / "cmdline");
        EXPECT_EQ(command.find(scenes.string()), std::string::npos) << entry.path();
    }
}

TEST_F(OpenTest, ACorruptFileShowsTheBakersMessageInADialogAndLeavesNothing) {
    const fs::path model = dir / "broken.glb";
    std::ofstream(model, std::ios::binary) << "glTF this is no model";
    pid_t launcher = spawn({ORSK_OPEN_BIN, model.string()}, "open.txt");
    Window dialog = waitForWindow("Cannot open broken.glb", 30000);
    ASSERT_NE(dialog, 0u) << fileText(dir / "open.txt");
    // The baker's one line, on stderr and in the dialog (a message box copies its text).
    std::string said = fileText(dir / "open.txt");
    std::smatch line;
    ASSERT_TRUE(std::regex_search(said, line, std::regex("orsk-open: (cannot read the model[^\n]*)\n"))) << said;
    key(dialog, "c", true);
    EXPECT_NE(clipboard().find(line[1].str()), std::string::npos) << line[1];
    key(dialog, "Return");
    EXPECT_EQ(waitFor(launcher, 10000), 1);
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{});
    EXPECT_EQ(findWindowTitled(x.display(), ViewerCaption), 0u);
}

TEST_F(OpenTest, WithoutAFileItAsksForOneAndOpensIt) {
    // A name the keyboard types without shift.
    const fs::path model = "/tmp/orskopen" + std::to_string(getpid()) + ".gltf";
    writeBox(model, {0.9f, 0.1f, 0.1f});
    pid_t launcher = spawn({ORSK_OPEN_BIN}, "open.txt");
    Window dialog = waitForWindow("Open a model", 30000);
    ASSERT_NE(dialog, 0u) << fileText(dir / "open.txt");
    // The dialog starts in its file name field.
    key(dialog, "a");
    key(dialog, "BackSpace");
    for (char c : model.string()) {
        const std::string name = c == '/' ? "slash" : c == '.' ? "period" : std::string(1, c);
        key(dialog, name.c_str());
    }
    key(dialog, "Return");
    Image shown = viewerPicture(0);
    fs::remove(model);
    EXPECT_GT(shareOf(shown, 0), 0.1) << "the red box";
    EXPECT_EQ(waitFor(launcher, 5000), std::optional<int>(-1)) << "the launcher became the viewer, ended by a signal";
    EXPECT_EQ(cacheEntries().size(), 1u);
}
