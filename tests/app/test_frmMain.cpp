// The main window's start-up order, its frame loop's two ways out and the second load, on the fake toolkit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/frmMain.h"
#include "camera/timer.h"
#include "fixtures.h"
#include "platform/FakeToolkit.h"

using namespace orsk;

namespace fs = std::filesystem;

namespace {

// A fake toolkit whose executable directory is a fresh temporary one, removed afterwards.
struct Fake {
    // Initialised before the constructor body runs, which hands the path to the toolkit. A load
    // then writes its log here and not beside the real test program.
    fs::path dir = freshTestDirectory("orsk-frmMain");
    FakeToolkit tk;
    Fake() { tk.directory = dir.string(); }
    ~Fake() { fs::remove_all(dir); }
};

// Position of the first call with exactly this text, or -1 if there was none. As -1 is below each
// real position, a test that compares two positions must also check that the earlier call took
// place.
int indexOf(const FakeToolkit& tk, const std::string& call) {
    auto it = std::find(tk.calls.begin(), tk.calls.end(), call);
    return it == tk.calls.end() ? -1 : static_cast<int>(it - tk.calls.begin());
}

// The fake toolkit ends the process by throwing ProcessEnded, so the exit status can be checked
// and the test goes on.
int runLoad(FrmMain& form) {
    try {
        frmMainLoad(form);
    } catch (const ProcessEnded& e) {
        return e.status;
    }
    return -1;  // returned without ending the process
}

}  // namespace

TEST(FrmMain, StartsUpInOrderAndEndsOnEscapeAfterFinishingTheFrame) {
    Fake fake;
    FakeToolkit& tk = fake.tk;
    FrmMain form(tk);
    tk.setEventHandler(&form);
    // Each entry is used up by one event pump, in order, and a null entry delivers nothing.
    tk.pumps.push_back(nullptr);                                        // one quiet frame
    tk.pumps.push_back([](WindowEvents& e) { e.keyDown(VK_ESCAPE); });  // Escape during the second pump

    EXPECT_EQ(runLoad(form), 0);

    // The two pairs of processEvents and swapBuffers are the quiet frame and the one in which
    // Escape arrives, which is still drawn to its end. The context is then made not current before
    // it is deleted, and the process ends last.
    std::vector<std::string> expected = {"choosePixelFormat", "setPixelFormat 7", "createContext", "makeCurrent 1",
                                         "initBitmapFont", "show", "repaint", "processEvents", "swapBuffers", "processEvents",
                                         "swapBuffers", "makeCurrent 0", "deleteContext 1", "endProcess 0"};
    EXPECT_EQ(tk.calls, expected);
    EXPECT_EQ(form.state.pixelFormatIndex, 7);
    EXPECT_EQ(form.state.renderContext, 1u);
    // The textures are missing: their lines are in the test's own directory's log.
    EXPECT_TRUE(fs::is_regular_file(fake.dir / "Log.txt"));
}

TEST(FrmMain, RequestsTheViewersPixelFormat) {
    PixelFormatRequest r = viewerPixelFormatRequest();
    EXPECT_EQ(r.nSize, 40);
    EXPECT_EQ(r.nVersion, 1);
    EXPECT_EQ(r.dwFlags, 37u);
    EXPECT_EQ(r.iPixelType, 0);
    EXPECT_EQ(r.cColorBits, 32);
    EXPECT_EQ(r.cAlphaBits, 0);
    EXPECT_EQ(r.cDepthBits, 24);
    EXPECT_EQ(r.cStencilBits, 8);
    EXPECT_EQ(r.cAccumBits, 0);
    EXPECT_EQ(r.iLayerType, 0);
}

TEST(FrmMain, ShowDeliversTheFirstResizeBeforeTheFirstFrame) {
    Fake fake;
    FakeToolkit& tk = fake.tk;
    tk.width = 800;
    tk.height = 400;
    FrmMain form(tk);
    tk.setEventHandler(&form);
    // This runs inside the first pump, before a frame is drawn, so the aspect of 800 / 400 must
    // already be in place by then.
    tk.pumps.push_back([&](WindowEvents& e) {
        EXPECT_DOUBLE_EQ(form.state.aspect, 2.0);
        e.keyDown(VK_ESCAPE);
    });
    EXPECT_EQ(runLoad(form), 0);
}

TEST(FrmMain, WindowCloseStopsRightAfterThePumpWithoutDrawing) {
    Fake fake;
    FakeToolkit& tk = fake.tk;
    FrmMain form(tk);
    tk.setEventHandler(&form);
    tk.pumps.push_back(nullptr);
    tk.pumps.push_back([](WindowEvents& e) { e.unload(); });

    EXPECT_EQ(runLoad(form), 0);
    EXPECT_EQ(form.state.quitting, -1);
    EXPECT_EQ(tk.count("swapBuffers"), 1);  // the first frame only
    // The search runs backwards, and base() points one past the element found, hence the - 1. Here
    // the start-up calls take positions 0 to 6 and the first frame 7 and 8, so the last pump is at
    // 9, base() is at 10, and the call at 10 must already be the clean-up.
    int lastPump = static_cast<int>(std::find(tk.calls.rbegin(), tk.calls.rend(), "processEvents").base() -
                                    tk.calls.begin()) - 1;
    EXPECT_EQ(tk.calls[lastPump + 1], "makeCurrent 0");
}

TEST(FrmMain, SecondLoadAfterUnloadDoesNothing) {
    Fake fake;
    FakeToolkit& tk = fake.tk;
    FrmMain form(tk);
    tk.setEventHandler(&form);
    frmMainUnload(form);
    // The -1 shows that the load returned normally instead of ending the process, and the empty
    // call list that it never reached the toolkit.
    EXPECT_EQ(runLoad(form), -1);
    EXPECT_TRUE(tk.calls.empty());
}

TEST(FrmMain, NoContextEndsWithFailureBeforeTheWindowShows) {
    Fake fake;
    FakeToolkit& tk = fake.tk;
    tk.contextFails = true;
    FrmMain form(tk);
    tk.setEventHandler(&form);
    EXPECT_EQ(runLoad(form), 1);
    EXPECT_EQ(indexOf(tk, "show"), -1);
}

TEST(FrmMain, HiddenWindowWaitsForEventsInsteadOfDrawing) {
    Fake fake;
    FakeToolkit& tk = fake.tk;
    tk.exposed = false;
    FrmMain form(tk);
    tk.setEventHandler(&form);
    tk.pumps.push_back(nullptr);
    tk.pumps.push_back(nullptr);  // delivered by waitEvents
    // The third pump is an ordinary processEvents again. The window it exposes is drawn in the
    // same pass, and the pass with Escape finishes its frame too, which makes two swaps.
    tk.pumps.push_back([&](WindowEvents&) { tk.exposed = true; });
    tk.pumps.push_back([](WindowEvents& e) { e.keyDown(VK_ESCAPE); });

    EXPECT_EQ(runLoad(form), 0);
    EXPECT_EQ(tk.count("waitEvents"), 1);
    EXPECT_EQ(tk.count("swapBuffers"), 2);
    EXPECT_LT(indexOf(tk, "waitEvents"), indexOf(tk, "swapBuffers"));
}

TEST(FrmMain, TimeSpentHiddenReachesNeitherTheNextFrameNorTheRate) {
    Fake fake;
    FakeToolkit& tk = fake.tk;
    tk.tick = 1000;
    tk.counter = 5'000'000;
    FrmMain form(tk);
    tk.setEventHandler(&form);
    tk.pumps.push_back(nullptr);                            // a frame
    tk.pumps.push_back([&](WindowEvents&) { tk.exposed = false; });
    tk.pumps.push_back([&](WindowEvents&) {                 // a minute later, while waiting
        // Both clocks must advance by the same minute: 60,000 ms on the tick and, at 10,000 counts
        // a millisecond, 600,000,000 on the counter.
        tk.tick += 60'000;
        tk.counter += 600'000'000;
        tk.exposed = true;
    });
    tk.pumps.push_back([&](WindowEvents&) {
        tk.tick += 16;
        tk.counter += 160'000;
    });
    tk.pumps.push_back([&](WindowEvents& e) {
        // The frame is timed from the end of the wait, tick 61,000, to 61,016. Had the hidden
        // minute counted, this would be 60,016.
        EXPECT_EQ(form.state.frameMs, 16);
        EXPECT_EQ(frameFactor(form.state), 2);
        EXPECT_EQ(form.state.timer.frameCount, 1);               // the rate sample began when drawing did
        // This is the counter at the moment the window came back, without the 160,000 counts added
        // in the next pump, so the new sample starts where the wait ended.
        EXPECT_EQ(form.state.timer.lastCounter, 5'000'000 + 600'000'000);
        e.keyDown(VK_ESCAPE);
    });
    EXPECT_EQ(runLoad(form), 0);
    EXPECT_EQ(tk.count("waitEvents"), 1);
}

TEST(FrmMain, CloseWhileHiddenEndsAtOnce) {
    Fake fake;
    FakeToolkit& tk = fake.tk;
    tk.exposed = false;
    FrmMain form(tk);
    tk.setEventHandler(&form);
    tk.pumps.push_back(nullptr);
    tk.pumps.push_back([](WindowEvents& e) { e.unload(); });  // arrives while waiting
    EXPECT_EQ(runLoad(form), 0);
    // Being woken by the close must not lead to one last frame.
    EXPECT_EQ(tk.count("swapBuffers"), 0);
}

TEST(FrmMain, RunViewerCreatesTheCaptionedWindow) {
    Fake fake;
    FakeToolkit& tk = fake.tk;
    // The test builds no form and sets no handler, so runViewer has to do both for this Escape to
    // end the loop.
    tk.pumps.push_back([](WindowEvents& e) { e.keyDown(VK_ESCAPE); });
    EXPECT_THROW(runViewer(tk), ProcessEnded);
    EXPECT_EQ(tk.caption, "Orsk Ejemplo 4 (MultiPass)");
    EXPECT_EQ(tk.width, 312);
    EXPECT_EQ(tk.height, 213);
}
