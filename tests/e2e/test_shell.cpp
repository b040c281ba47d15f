// The built viewer on the test display: its window, menu, resizes and the ways it ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "viewer_process.h"

namespace {

struct Shell : ViewerTest {
    void SetUp() override { startViewer(); }
    // Everything but the frame-rate text in the lower right corner.
    bool allClear(const Image& img) {
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                if (x >= img.width - 52 && y >= img.height - 25) continue;
                auto c = img.at(x, y);
                for (int i = 0; i < 3; ++i)
                    if (std::abs(c[i] - ClearColour[i]) > 3) return false;
            }
        return !img.empty();
    }
};

// The open menu's picture after a right click, or an empty image when no menu opened.
Image openMenuPicture(ViewerProcess& viewer) {
    viewer.click(3, 100, 100);  // X's button 3 is the right button
    Window menu = viewer.waitForMenu();
    if (!menu) return {};
    sleepMs(200);
    return viewer.grabWindow(menu);
}

// Difference between the two halves' check-mark columns of two images of the same menu.
std::pair<double, double> rowChanges(const Image& a, const Image& b) {
    double change[2] = {0, 0};
    for (int row = 0; row < 2; ++row) {
        int y0 = a.height * row / 2, y1 = a.height * (row + 1) / 2;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < a.width / 4; ++x)
                for (int c = 0; c < 3; ++c) change[row] += std::abs(a.at(x, y)[c] - b.at(x, y)[c]);
    }
    return {change[0], change[1]};
}

// An X server of the test's own, started with extra options; display is empty when it did not start.
struct PrivateXServer {
    pid_t pid = -1;
    std::string display;

    explicit PrivateXServer(const std::vector<std::string>& options) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                          "-screen", "0", "640x480x24"};
            args.insert(args.end(), options.begin(), options.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, 2);
            execvp("Xvfb", argv.data());
            _exit(127);
        }
        close(fds[1]);
        // The server writes its display number once it is ready for clients.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display = ":" + number;
    }
    ~PrivateXServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace

TEST_F(Shell, OpensTheCaptionedWindowClearedToDarkBlue) {
    EXPECT_EQ(viewer.clientSize(), (std::pair{312, 213}));
    Image img = viewer.waitForImage([&](const Image& i) { return allClear(i); });
    EXPECT_TRUE(allClear(img)) << "centre " << img.at(156, 106)[0] << "," << img.at(156, 106)[1] << ","
                               << img.at(156, 106)[2];
}

TEST_F(Shell, EscapeEndsWithStatusZero) {
    endWithEscape();
}

TEST_F(Shell, WindowManagerCloseEndsWithStatusZero) {
    viewer.closeFromWindowManager();
    EXPECT_EQ(viewer.waitForExit(3000), 0);
}

TEST_F(Shell, RightClickOpensTheMenuAndItsChoicesToggleTheirCheckMarks) {
    viewer.click(1, 100, 100);  // left and middle buttons open nothing
    viewer.click(2, 100, 100);
    sleepMs(200);
    EXPECT_TRUE(viewer.popups().empty());
    Image before = openMenuPicture(viewer);
    ASSERT_FALSE(before.empty()) << "no menu after a right-button release";

    // Choose Wireframe (the second item), then open the menu again and look at the marks.
    for (const char* key : PickWireframe) viewer.pressKey(key);
    sleepMs(300);
    Image afterWireframe = openMenuPicture(viewer);
    ASSERT_FALSE(afterWireframe.empty());
    auto [lightingChange, wireframeChange] = rowChanges(before, afterWireframe);
    EXPECT_EQ(lightingChange, 0);
    EXPECT_GT(wireframeChange, 0);

    for (const char* key : PickLighting) viewer.pressKey(key);
    sleepMs(300);
    Image afterLighting = openMenuPicture(viewer);
    ASSERT_FALSE(afterLighting.empty());
    auto [lightingChange2, wireframeChange2] = rowChanges(afterWireframe, afterLighting);
    EXPECT_GT(lightingChange2, 0);
    EXPECT_EQ(wireframeChange2, 0);

    viewer.pressKey("Escape");  // closes the menu only
    sleepMs(300);
    EXPECT_TRUE(viewer.running());
    endWithEscape();
}

TEST_F(Shell, ResizeClearsTheWholeNewClientArea) {
    viewer.resize(800, 600);
    Image img = viewer.waitForImage([&](const Image& i) { return i.width == 800 && i.height == 600 && allClear(i); });
    EXPECT_EQ(img.width, 800);
    EXPECT_EQ(img.height, 600);
    EXPECT_TRUE(allClear(img));
}

TEST_F(Shell, MinimiseAndRestoreKeepItRunningAndIdleWhileHidden) {
    if (!viewer.windowManagerRunning()) GTEST_SKIP() << "minimising needs a window manager";
    viewer.minimise();
    for (int i = 0; i < 100 && !viewer.isMinimised(); ++i) sleepMs(20);
    ASSERT_TRUE(viewer.isMinimised());
    sleepMs(200);
    double cpuBefore = viewer.cpuSeconds();
    sleepMs(1000);
    double cpuUsed = viewer.cpuSeconds() - cpuBefore;
    EXPECT_LT(cpuUsed, 0.5) << "a minimised viewer must not spin";
    EXPECT_TRUE(viewer.running());

    viewer.restore();
    Image img = viewer.waitForImage([&](const Image& i) { return allClear(i); });
    EXPECT_TRUE(allClear(img));
    endWithEscape();
}

TEST(ShellStartup, WithoutADisplayItSaysSoAndFails) {
    for (std::string display : {"DISPLAY=", "DISPLAY=:4711"}) {
        std::string dir = makeRunDirectory("nodisplay");
        ViewerProcess viewer(dir);
        ASSERT_TRUE(viewer.start({display, "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}));
        auto status = viewer.waitForExit(10000);
        ASSERT_TRUE(status.has_value());
        EXPECT_NE(*status, 0);
        std::string err = viewer.stderrText();
        EXPECT_NE(err.find("orsk-multipass: "), std::string::npos) << err;
        EXPECT_NE(err.find("display"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// Qt's fatal message on start-up is the same whatever went wrong; the line must give the cause
// that came before it.
TEST(ShellStartup, EachFatalQtFailureNamesItsOwnCause) {
    struct Case {
        std::vector<std::string> env;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"DISPLAY=:4711", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
         "orsk-multipass: cannot open the display :4711: no X server is running there, or it refuses us\n"},
        {{"QT_QPA_PLATFORM=nosuchplatform"},
         "orsk-multipass: Qt cannot start: Could not find the Qt platform plugin \"nosuchplatform\" in \"\"\n"},
    };
    for (const Case& c : cases) {
        ViewerProcess viewer(makeRunDirectory("qtfatal"));
        ASSERT_TRUE(viewer.start(c.env));
        auto status = viewer.waitForExit(10000);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(viewer.stderrText(), c.line);
    }
}

TEST(ShellStartup, WithoutOpenGlItSaysSoAndFails) {
    std::string dir = makeRunDirectory("nogl");
    ViewerProcess viewer(dir);
    // Qt with no GL integration cannot make any context, as on a display without GLX.
    ASSERT_TRUE(viewer.start({"QT_XCB_GL_INTEGRATION=none"}));
    auto status = viewer.waitForExit(10000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    std::string err = viewer.stderrText();
    EXPECT_EQ(err, "orsk-multipass: no OpenGL context could be made on this display\n");
}

// freeglut ends the process in its own words on a display without GLX; the viewer must have said
// it first, in one line, and fail.
TEST(ShellStartup, OnADisplayWithoutGlxItSaysSoInOneLineAndFails) {
    PrivateXServer server({"-extension", "GLX"});
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    std::string dir = makeRunDirectory("noglx");
    ViewerProcess viewer(dir);
    ASSERT_TRUE(viewer.start({"DISPLAY=" + server.display}));
    auto status = viewer.waitForExit(15000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    std::string err = viewer.stderrText();
    EXPECT_EQ(err.rfind("orsk-multipass: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}

// The viewer reads no command line, so the toolkit's own options must not reach the toolkit.
struct CommandLine : ViewerTest {};

TEST_F(CommandLine, ToolkitOptionsOnTheCommandLineChangeNothing) {
    ASSERT_NE(viewer.display(), nullptr) << "no test display";
    ASSERT_TRUE(viewer.start({}, {"-qwindowgeometry", "700x500+0+0", "-qwindowtitle", "Other", "-platform", "offscreen"}));
    ASSERT_TRUE(viewer.waitForWindow()) << "no window captioned as always: " << viewer.stderrText();
    EXPECT_EQ(viewer.clientSize(), std::make_pair(312, 213));
    endWithEscape();
}
