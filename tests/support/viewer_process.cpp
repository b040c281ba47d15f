// End-to-end harness over Xlib and XTest.
#include "viewer_process.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "scene/format.h"


namespace fs = std::filesystem;

// Drives a real viewer process from outside: it is forked from a run directory, found on the X
// display by caption and process id, fed synthetic input, and observed through screenshots, exit
// status and its stderr file. The order is start, then waitForWindow, which sets the window_ that
// grabbing, focusing, clicking and resizing work on. Synthetic keys go to whichever window has the
// focus, not to window_ as such. Most waiting is done by polling with a limit counted in sleeps,
// so real waits run somewhat longer.
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A pixel is a hit only if all three channels are within the tolerance, bounds included. Three
// hits in four pixels give 0.75; an empty image gives 0 rather than a division by zero.
double Image::fractionNear(std::array<int, 3> colour, int tolerance) const {
    if (pixels.empty()) return 0;
    size_t hits = 0;
    for (auto& p : pixels) {
        bool ok = true;
        for (int i = 0; i < 3; ++i) ok = ok && std::abs(p[i] - colour[i]) <= tolerance;
        hits += ok;
    }
    return static_cast<double>(hits) / pixels.size();
}

// The mean is taken over channels, not pixels: a single pixel that differs by 3, 0 and 0 gives
// 1.0. Empty images or unequal sizes give 1e9, so a failed grab reads as very different and not as
// equal.
double Image::meanDifference(const Image& other) const {
    if (width != other.width || height != other.height || pixels.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
        for (int c = 0; c < 3; ++c) sum += std::abs(pixels[i][c] - other.pixels[i][c]);
    return sum / (pixels.size() * 3.0);
}

void Image::savePpm(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (auto& p : pixels)
        for (int c = 0; c < 3; ++c) out.put(static_cast<char>(p[c]));
}

// The binary gets the fixed name that ViewerProcess::start runs. The old directory must go first,
// since copy_file throws if its target exists. Reusing a name within one process clears the
// earlier run's files.
std::string makeRunDirectory(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("orsk-e2e-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(ORSK_VIEWER_BINARY, dir / "orsk-multipass");
    return dir.string();
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void copyBundledScene(const std::string& directory) {
    fs::path bin = fs::path(ORSK_VIEWER_BINARY).parent_path();
    std::vector<std::string> names;
    for (const auto& file : orsk::GeometryFiles) names.push_back(file.name);
    for (const auto& file : orsk::TextureFiles) names.push_back(file.name);
    for (const std::string& name : names) {
        // A file that is not beside the built viewer is skipped silently, so the copied scene may
        // be incomplete.
        if (fs::exists(bin / name))
            fs::copy_file(bin / name, fs::path(directory) / name, fs::copy_options::overwrite_existing);
    }
}

namespace {

// Xlib's default handler ends the program on an X error. Windows can vanish between being listed
// and being queried, so errors are dropped here and callers go by return values instead.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Returns the first item of a 32-bit property, or -1 if it is absent or of another type. Xlib
// delivers format-32 items as an array of long even where long has 64 bits, hence the cast.
long cardinalProperty(Display* d, Window w, const char* name, Atom type) {
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(d, w, atom(d, name), 0, 1, False, type, &actual, &format, &items, &after, &data) ==
            Success &&
        data && items == 1)
        value = format == 32 ? *reinterpret_cast<long*>(data) : -1;
    if (data) XFree(data);
    return value;
}

// Searches depth first, because a window manager may put the viewer's window inside a frame, where
// it is no longer a direct child of the root. The process id must match too, or another viewer
// with the same caption could be picked.
Window findWindow(Display* d, Window parent, const char* caption, pid_t pid) {
    Window root, parentOut, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, parent, &root, &parentOut, &children, &n)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (std::strcmp(name, caption) == 0 &&
                cardinalProperty(d, children[i], "_NET_WM_PID", XA_CARDINAL) == pid)
                found = children[i];
            XFree(name);
        }
        if (!found) found = findWindow(d, children[i], caption, pid);
    }
    if (children) XFree(children);
    return found;
}

// The window's title: _NET_WM_NAME in UTF-8, else WM_NAME.
std::string titleOf(Display* d, Window w) {
    std::string title;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* value = nullptr;
    // The length is counted in 32-bit units, so 1024 reads up to 4096 bytes of title.
    if (XGetWindowProperty(d, w, atom(d, "_NET_WM_NAME"), 0, 1024, False, atom(d, "UTF8_STRING"), &type, &format,
                           &count, &after, &value) == Success && value)
        title.assign(reinterpret_cast<char*>(value), count);
    if (value) XFree(value);
    char* name = nullptr;
    if (title.empty() && XFetchName(d, w, &name) && name) title = name;
    if (name) XFree(name);
    return title;
}

Window findTitledBelow(Display* d, Window parent, const std::string& title) {
    Window root, parentOut, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, parent, &root, &parentOut, &children, &n)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes a{};
        // rfind with position 0 tests for a prefix: "Open" also finds "Open file". Windows that
        // are not viewable are passed over.
        if (titleOf(d, children[i]).rfind(title, 0) == 0 && XGetWindowAttributes(d, children[i], &a) &&
            a.map_state == IsViewable)
            found = children[i];
        if (!found) found = findTitledBelow(d, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

Window findWindowTitled(Display* d, const std::string& title) { return findTitledBelow(d, DefaultRootWindow(d), title); }

// Asks the owner to end, then waits about three seconds at most for the window to go. Nothing is
// returned, so a caller that needs to know must look for the window again.
void endWindowOwner(Display* d, Window w) {
    const long pid = cardinalProperty(d, w, "_NET_WM_PID", XA_CARDINAL);
    // A missing property gives -1, and kill with -1 would signal every process this user may
    // signal.
    if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
    for (int waited = 0; waited < 3000; waited += 50) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return;
        sleepMs(50);
    }
}

// The error handler is process-wide and outlives this object. With no display to open, display_ is
// null, which waitForWindow reports as false.
ViewerProcess::ViewerProcess(std::string directory) : directory_(std::move(directory)) {
    XSetErrorHandler(ignoreXErrors);
    display_ = XOpenDisplay(nullptr);
}

ViewerProcess::~ViewerProcess() {
    if (running()) {
        kill(pid_, SIGKILL);
        // Waiting after the kill collects the child, so that no zombie stays behind.
        waitForExit(2000);
    }
    if (display_) XCloseDisplay(display_);
}

bool ViewerProcess::start(const std::vector<std::string>& extraEnvironment, const std::vector<std::string>& arguments) {
    std::string exe = directory_ + "/orsk-multipass";
    // These pointers refer to exe and to the caller's strings, which stay alive until execv has
    // copied them.
    std::vector<char*> argv{exe.data()};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A true result means only that the fork worked. If the child cannot change directory or run
    // the binary, that shows later as exit status 127.
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        int out = open((directory_ + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((directory_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        // Run from elsewhere: the viewer must find its files beside itself, not in the working directory.
        if (chdir("/") != 0) _exit(127);
        // putenv keeps the pointer it is given, so it gets a copy of its own.
        for (auto& e : extraEnvironment) putenv(strdup(e.c_str()));
        // directory_ has to be absolute, because exe is resolved after the move to "/".
        execv(exe.c_str(), argv.data());
        // _exit skips the exit handlers and stream buffers inherited from the test process, which
        // would otherwise run or be flushed twice.
        _exit(127);
    }
    return true;
}

// waitpid hands out an exit status only once, so it is stored and later calls answer from
// exitStatus_. Death by a signal is given as 128 plus its number, as shells do: SIGKILL, 9,
// becomes 137.
bool ViewerProcess::running() {
    if (exitStatus_ || pid_ <= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

// Checks before it sleeps, so a timeout of 0 still checks once and one of 100 checks eleven times.
// An empty result means that no exit status was collected in that time.
std::optional<int> ViewerProcess::waitForExit(int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        if (!running()) return exitStatus_;
        sleepMs(10);
    }
    return std::nullopt;
}

std::string ViewerProcess::stderrText() const {
    std::ifstream in(directory_ + "/stderr.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ViewerProcess::waitForWindow(int timeoutMs) {
    if (!display_) return false;
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        // A viewer that has already exited ends the wait at once instead of using up the timeout.
        if (!running()) return false;
        window_ = findWindow(display_, DefaultRootWindow(display_), ViewerCaption, pid_);
        if (window_) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display_, window_, &a) && a.map_state == IsViewable) break;
        }
        sleepMs(20);
    }
    if (!window_) return false;
    // Let a few frames go by; the first synthetic key on a fresh display is slow to arrive.
    sleepMs(300);
    focus();
    pressKey("Shift_L");
    sleepMs(100);
    // Asked again because the viewer may have died while it was settling.
    return running();
}

// Waits until the server has handled all requests sent so far, and keeps queued events. It says
// nothing about whether the viewer has reacted yet; tests have to wait for that separately.
void ViewerProcess::sync() { XSync(display_, False); }

std::pair<int, int> ViewerProcess::clientSize() {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, window_, &a)) return {0, 0};
    return {a.width, a.height};
}

// Gives an empty image if the window is gone, not viewable, or cannot be read, as when part of it
// lies off the screen.
Image ViewerProcess::grabWindow(Window w) {
    Image img;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, w, &a) || a.map_state != IsViewable) return img;
    XImage* x = XGetImage(display_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!x) return img;
    img.width = a.width;
    img.height = a.height;
    img.pixels.resize(static_cast<size_t>(a.width) * a.height);
    for (int y = 0; y < a.height; ++y)
        for (int xx = 0; xx < a.width; ++xx) {
            unsigned long p = XGetPixel(x, xx, y);
            // Takes the pixel as 8 bits each of red, green and blue from the top down: 0x336699
            // becomes 51, 102, 153.
            img.pixels[static_cast<size_t>(y) * a.width + xx] = {static_cast<int>((p >> 16) & 0xff),
                                                                 static_cast<int>((p >> 8) & 0xff),
                                                                 static_cast<int>(p & 0xff)};
        }
    XDestroyImage(x);
    return img;
}

Image ViewerProcess::grab() { return grabWindow(window_); }

void ViewerProcess::focus() {
    XRaiseWindow(display_, window_);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    sync();
}

// Searches afresh and leaves window_ alone, so a caller can compare the two and notice that the
// viewer's window was replaced.
Window ViewerProcess::currentWindow() { return findWindow(display_, DefaultRootWindow(display_), ViewerCaption, pid_); }

bool ViewerProcess::hasFocus() {
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    return focused == window_;
}

// Takes X keysym names such as "Shift_L". The key stays down on the server until keyUp is called
// for it.
void ViewerProcess::keyDown(const char* keysym) {
    KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    sync();
}

void ViewerProcess::keyUp(const char* keysym) {
    KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym));
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    sync();
}

void ViewerProcess::holdKey(const char* keysym, int ms) {
    keyDown(keysym);
    sleepMs(ms);
    keyUp(keysym);
}

void ViewerProcess::pressKey(const char* keysym) { holdKey(keysym, 30); }

// The keycode variants press a physical key whatever symbol the layout puts on it, so a code
// obtained before a layout switch still means the same key.
void ViewerProcess::keyDownCode(KeyCode code) {
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    sync();
}

void ViewerProcess::keyUpCode(KeyCode code) {
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    sync();
}

void ViewerProcess::holdKeyCode(KeyCode code, int ms) {
    keyDownCode(code);
    sleepMs(ms);
    keyUpCode(code);
}

// Asks the server for its present mapping, where XKeysymToKeycode answers from Xlib's own copy,
// which can lag behind a layout switch. Returns 0 if no key carries the symbol unshifted.
KeyCode ViewerProcess::keyCodeNow(const char* keysym) {
    KeySym wanted = XStringToKeysym(keysym);
    int first = 0, last = 0, perCode = 0;
    XDisplayKeycodes(display_, &first, &last);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(first), last - first + 1, &perCode);
    if (!map) return 0;
    KeyCode found = 0;
    // The map holds perCode symbols for each key and only the first, unshifted one is compared.
    // With first 8 and perCode 4, code 10 is looked up at index 8.
    for (int code = first; code <= last && !found; ++code)
        if (perCode > 0 && map[(code - first) * perCode] == wanted) found = static_cast<KeyCode>(code);
    XFree(map);
    return found;
}

void ViewerProcess::focusAnotherWindow() {
    if (!otherWindow_) {
        int screen = DefaultScreen(display_);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;  // no window manager to move it over the viewer
        otherWindow_ = XCreateWindow(display_, DefaultRootWindow(display_), DisplayWidth(display_, screen) - 60,
                                     DisplayHeight(display_, screen) - 60, 50, 50, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(display_, otherWindow_);
        sync();
        // Focusing a window that is not yet viewable is an X error, which the handler would
        // swallow, leaving the focus where it was.
        for (int i = 0; i < 100; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(display_, otherWindow_, &a) && a.map_state == IsViewable) break;
            sleepMs(10);
        }
    }
    XSetInputFocus(display_, otherWindow_, RevertToParent, CurrentTime);
    sync();
}

// XTest moves the pointer in screen coordinates, so the position inside the window is translated
// first. The pauses let the move, the press and the release arrive as separate steps.
void ViewerProcess::click(int button, int x, int y) {
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, CurrentTime);
    sync();
    sleepMs(30);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    sync();
    sleepMs(30);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    sync();
}

// Sends the same message a window manager sends for its close button, straight to the window, so
// it works without a window manager. The viewer may take its time; waitForExit tells when it has
// gone.
void ViewerProcess::closeFromWindowManager() {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_;
    e.xclient.message_type = atom(display_, "WM_PROTOCOLS");
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(atom(display_, "WM_DELETE_WINDOW"));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window_, False, NoEventMask, &e);
    sync();
}

void ViewerProcess::resize(int width, int height) {
    XResizeWindow(display_, window_, width, height);
    sync();
}

// A window manager that follows EWMH puts this property on the root window. Without one the lookup
// gives -1, hence false.
bool ViewerProcess::windowManagerRunning() {
    return cardinalProperty(display_, DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) > 0;
}

void ViewerProcess::minimise() {
    XIconifyWindow(display_, window_, DefaultScreen(display_));
    sync();
}

// Mapping brings an iconified window back; the message then asks the window manager to activate
// it. It goes to the root window with these masks because that is where window managers listen.
void ViewerProcess::restore() {
    XMapRaised(display_, window_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_;
    e.xclient.message_type = atom(display_, "_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager: obey it
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    sync();
}

// The property's type is the atom WM_STATE as well, so the same atom serves as the type. Its first
// item is the state; a window without the property counts as not minimised.
bool ViewerProcess::isMinimised() {
    Atom wmState = atom(display_, "WM_STATE");
    return cardinalProperty(display_, window_, "WM_STATE", wmState) == IconicState;
}

double ViewerProcess::cpuSeconds() {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // The process name in field 2 may itself hold spaces or brackets, so counting starts after the
    // last ")". Skipping two characters lands on field 3.
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        // Fields 14 and 15 are user and system time in clock ticks. At 100 ticks a second, 250 and
        // 50 give 3.0 seconds.
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Looking at the root's direct children is enough: override-redirect windows, such as menus, are
// not put into frames by the window manager. The process id leaves out other programs' popups.
std::vector<Window> ViewerProcess::popups() {
    std::vector<Window> found;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n)) return found;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable && a.override_redirect &&
            cardinalProperty(display_, children[i], "_NET_WM_PID", XA_CARDINAL) == pid_)
            found.push_back(children[i]);
    }
    if (children) XFree(children);
    return found;
}

Window ViewerProcess::waitForMenu(int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        auto open = popups();
        if (!open.empty()) return open.front();
        sleepMs(20);
    }
    return 0;
}

// True means that the menu opened and was gone after the keys, not that the intended entry was
// chosen. The caller has to check the effect itself.
bool ViewerProcess::chooseFromMenu(const std::vector<const char*>& keys, int x, int y) {
    click(3, x, y);  // X's button 3 is the right button
    if (!waitForMenu()) return false;
    sleepMs(150);  // the menu takes the keyboard once it is drawn
    for (const char* key : keys) pressKey(key);
    // A choice closes the menu; if a key went astray, close it so that it holds nothing up.
    for (int waited = 0; waited < 1000; waited += 20) {
        if (popups().empty()) return true;
        sleepMs(20);
    }
    pressKey("Escape");
    sleepMs(150);
    return false;
}

// Saves the server's keymap to a file in the directory, which must still exist when this object is
// destroyed. If saving fails, saved_ is false and the destructor leaves the keyboard alone.
KeyboardLayoutSwitch::KeyboardLayoutSwitch(std::string directory) : keymapFile_(std::move(directory) + "/keymap.xkb") {
    saved_ = std::system(("xkbcomp -xkb \"$DISPLAY\" '" + keymapFile_ + "' 2>/dev/null").c_str()) == 0;
}

KeyboardLayoutSwitch::~KeyboardLayoutSwitch() {
    if (!saved_) return;
    // The keymap belongs to the X server and not to this process, so a switched layout would
    // otherwise stay in force for later tests.
    int status = std::system(("xkbcomp '" + keymapFile_ + "' \"$DISPLAY\" 2>/dev/null").c_str());
    if (status != 0) std::fprintf(stderr, "could not put the keyboard's keymap back from %s\n", keymapFile_.c_str());
}

bool KeyboardLayoutSwitch::set(const std::string& layout) {
    // The empty variant and option clear earlier settings, which could otherwise combine with the
    // new layout.
    return std::system(("setxkbmap -layout '" + layout + "' -variant '' -option '' 2>/dev/null").c_str()) == 0;
}
