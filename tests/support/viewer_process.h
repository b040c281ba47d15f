// End-to-end harness: runs a copy of the built viewer on the test display and drives it like a
// user, with XTest key and mouse events, reading its pixels back from the X server.
#pragma once

// GoogleTest before Xlib: Xlib's macros (None, Bool, Status) would break its templates.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <sys/types.h>

#include <array>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Image {
    int width = 0, height = 0;
    std::vector<std::array<int, 3>> pixels;  // row-major from the top left
    std::array<int, 3> at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool empty() const { return pixels.empty(); }
    // Share of pixels within tolerance of the colour, in 0..1.
    double fractionNear(std::array<int, 3> colour, int tolerance) const;
    // Mean absolute difference per channel against another image of the same size.
    double meanDifference(const Image& other) const;
    void savePpm(const std::string& path) const;
};

inline constexpr std::array<int, 3> ClearColour{26, 51, 128};
inline constexpr const char* ViewerCaption = "Orsk Ejemplo 4 (MultiPass)";

// A fresh directory holding a copy of the viewer; put fixture files beside it before start().
std::string makeRunDirectory(const std::string& name);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Copies the scene the build made (everything beside the built viewer but the viewer).
void copyBundledScene(const std::string& directory);

class ViewerProcess {
public:
    explicit ViewerProcess(std::string directory);
    ~ViewerProcess();  // kills the viewer if it still runs

    // The viewer with extra environment entries ("NAME=value") and command-line arguments.
    bool start(const std::vector<std::string>& extraEnvironment = {}, const std::vector<std::string>& arguments = {});
    // Waits for the captioned window to be mapped and drawn at least once.
    bool waitForWindow(int timeoutMs = 10000);
    std::optional<int> waitForExit(int timeoutMs);
    bool running();

    Window window() const { return window_; }
    Display* display() const { return display_; }
    pid_t pid() const { return pid_; }
    std::string directory() const { return directory_; }
    std::string stderrText() const;

    Image grab();
    std::pair<int, int> clientSize();
    // Waits until grab() satisfies the predicate, or the time is up; returns the last image.
    template <class Pred>
    Image waitForImage(Pred pred, int timeoutMs = 5000);

    void focus();
    bool hasFocus();
    // The viewer's window as the X server has it now (0 when none): the toolkit may replace it.
    Window currentWindow();
    void keyDown(const char* keysym);
    void keyUp(const char* keysym);
    // Holds the key across several frames (a press and release in one pump leave no trace).
    void holdKey(const char* keysym, int ms = 250);
    void pressKey(const char* keysym);
    // The same by keycode, the physical key, whatever the layout makes of it.
    void keyDownCode(KeyCode code);
    void keyUpCode(KeyCode code);
    void holdKeyCode(KeyCode code, int ms = 250);
    // The keycode that gives the keysym at its first level in the server's keymap as it is now
    // (Xlib's own lookup may still hold the keymap from before a layout switch); 0 when none.
    KeyCode keyCodeNow(const char* keysym);
    // Maps a small window of the harness's own in a corner of the screen and gives it the focus.
    void focusAnotherWindow();
    // Button press and release at client coordinates.
    void click(int button, int x, int y);
    void closeFromWindowManager();
    void resize(int width, int height);
    void minimise();
    void restore();
    bool windowManagerRunning();
    bool isMinimised();
    // Processor time the viewer has used so far, in seconds.
    double cpuSeconds();

    // Top-level popup windows other than the viewer's, mapped now.
    std::vector<Window> popups();
    // The context menu once it is open, or 0 when none opened in time.
    Window waitForMenu(int timeoutMs = 2000);
    // Right-clicks at (x, y) and, once the menu is open, presses the keys (PickLighting, PickWireframe).
    // False when no menu opened or it was still open after the keys (it is then closed with Escape).
    bool chooseFromMenu(const std::vector<const char*>& keys, int x = 10, int y = 10);
    Image grabWindow(Window w);

private:
    void sync();

    std::string directory_;
    pid_t pid_ = -1;
    Display* display_ = nullptr;
    Window window_ = 0;
    Window otherWindow_ = 0;
    std::optional<int> exitStatus_;
};

void sleepMs(int ms);

// For viewers the tests do not start themselves (the launcher's): the first viewable window whose
// title, as the window manager shows it, starts with `title`; 0 when there is none.
Window findWindowTitled(Display* d, const std::string& title);
// Ends the process that made the window (by its _NET_WM_PID) and waits a while for the window to go.
void endWindowOwner(Display* d, Window w);

// The test display's keyboard layout switched for a while: the keymap as it was is saved into a
// file in `directory` and loaded back when this goes, so that later tests press the keys they mean.
class KeyboardLayoutSwitch {
public:
    explicit KeyboardLayoutSwitch(std::string directory);
    ~KeyboardLayoutSwitch();
    KeyboardLayoutSwitch(const KeyboardLayoutSwitch&) = delete;
    KeyboardLayoutSwitch& operator=(const KeyboardLayoutSwitch&) = delete;

    bool saved() const { return saved_; }
    // setxkbmap's layout name ("us", "ru", "fr"); false when it failed.
    bool set(const std::string& layout);

private:
    std::string keymapFile_;
    bool saved_ = false;
};

// Menu choices by keyboard: Lighting by its access key, Wireframe (no access key) by the arrows.
inline const std::vector<const char*> PickLighting{"l"};
inline const std::vector<const char*> PickWireframe{"Down", "Down", "Return"};

// A test with its own run directory holding a copy of the viewer: write fixture files into dir,
// then startViewer().
struct ViewerTest : ::testing::Test {
    std::string dir = makeRunDirectory(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ViewerProcess viewer{dir};

    void startViewer() {
        ASSERT_NE(viewer.display(), nullptr) << "no test display";
        ASSERT_TRUE(viewer.start());
        ASSERT_TRUE(viewer.waitForWindow()) << viewer.stderrText();
    }
    // A failed test keeps its run directory (the viewer's stderr and log are in it).
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(dir);
    }
    // Escape, held across frames, ends the viewer with status 0.
    void endWithEscape() {
        viewer.focus();
        viewer.holdKey("Escape");
        EXPECT_EQ(viewer.waitForExit(3000), 0) << viewer.stderrText();
    }
};

template <class Pred>
Image ViewerProcess::waitForImage(Pred pred, int timeoutMs) {
    Image last;
    for (int waited = 0; waited <= timeoutMs; waited += 50) {
        last = grab();
        if (!last.empty() && pred(last)) return last;
        sleepMs(50);
    }
    return last;
}
