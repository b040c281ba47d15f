// A scripted toolkit for unit tests: records what the viewer asks of it and delivers queued events.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Toolkit.h"

namespace orsk {

// Thrown by endProcess so that a test regains control where the process would end.
struct ProcessEnded {
    int status;
};

class FakeToolkit final : public Toolkit {
public:
    std::vector<std::string> calls;           // every call, by name, in order
    std::deque<std::function<void(WindowEvents&)>> pumps;  // one entry per processEvents call
    WindowEvents* events = nullptr;
    bool exposed = true;
    bool minimised = false;
    double width = 312, height = 213;
    std::map<MenuItem, bool> checks{{MenuItem::Lighting, false}, {MenuItem::Wireframe, false}};
    std::function<void(WindowEvents&)> onPopup;  // what the user picks in the menu
    ContextHandle nextContext = 1;
    bool contextFails = false;
    uint32_t tick = 0;
    int64_t frequency = 10'000'000;
    int64_t counter = 0;
    // Where the viewer's files are: each test gives its own temporary directory, never the
    // working directory (which the tests would litter with Log.txt).
    std::string directory;
    // Safety net: a loop that never ends fails the test instead of hanging it.
    int maxPumps = 10'000;

    void createWindow(const std::string& caption, int w, int h) override {
        calls.push_back("createWindow");
        this->caption = caption;
        width = w;
        height = h;
    }
    void setEventHandler(WindowEvents* e) override { events = e; }
    void show() override {
        calls.push_back("show");
        if (events) events->resize();
    }
    void repaint() override { calls.push_back("repaint"); }
    void processEvents() override {
        calls.push_back("processEvents");
        if (--maxPumps < 0) throw std::runtime_error("frame loop did not end");
        if (!pumps.empty()) {
            auto pump = std::move(pumps.front());
            pumps.pop_front();
            if (pump && events) pump(*events);
        }
    }
    void waitEvents() override {
        calls.push_back("waitEvents");
        processEvents();
    }
    bool isExposed() override { return exposed; }
    bool isMinimised() override { return minimised; }
    double clientWidth() override { return width; }
    double clientHeight() override { return height; }
    void popupMenu(int x, int y) override {
        calls.push_back("popupMenu " + std::to_string(x) + "," + std::to_string(y));
        if (onPopup && events) onPopup(*events);
    }
    bool isChecked(MenuItem item) override { return checks[item]; }
    void setChecked(MenuItem item, bool c) override { checks[item] = c; }

    int32_t choosePixelFormat(const PixelFormatRequest& r) override {
        calls.push_back("choosePixelFormat");
        request = r;
        return 7;
    }
    bool setPixelFormat(int32_t index, const PixelFormatRequest&) override {
        calls.push_back("setPixelFormat " + std::to_string(index));
        return true;
    }
    ContextHandle createContext() override {
        calls.push_back("createContext");
        return contextFails ? 0 : nextContext++;
    }
    bool makeCurrent(ContextHandle c) override {
        calls.push_back("makeCurrent " + std::to_string(c));
        return true;
    }
    void deleteContext(ContextHandle c) override { calls.push_back("deleteContext " + std::to_string(c)); }
    void swapBuffers() override { calls.push_back("swapBuffers"); }
    void initBitmapFont() override { calls.push_back("initBitmapFont"); }

    uint32_t tickCount() override { return tick; }
    int64_t performanceFrequency() override { return frequency; }
    int64_t performanceCounter() override { return counter; }

    std::string executableDirectory() override {
        if (directory.empty()) throw std::logic_error("the test gave the fake toolkit no directory");
        return directory;
    }
    [[noreturn]] void endProcess(int status) override {
        calls.push_back("endProcess " + std::to_string(status));
        throw ProcessEnded{status};
    }

    std::string caption;
    PixelFormatRequest request{};

    int count(const std::string& name) const {
        int n = 0;
        for (auto& c : calls) n += c == name;
        return n;
    }
};

}  // namespace orsk
