// Frame cost of the viewer against its references, and the shell's own per-frame overhead.
#include <GL/gl.h>

#include <algorithm>

#include "bench.h"
#include "camera/camera.h"
#include "camera/timer.h"
#include "render/gl_state.h"
#include "render/overlay.h"
#include "references.h"
#include "render/scene.h"

namespace orsk::bench {

namespace {

// The viewer's frame loop body: the event pump, then timer, camera, view, scene, overlay and swap.
void viewerFrame(FrmMain& form) {
    form.toolkit.processEvents();
    drawFrame(form);
}

// Not what ships: the same frame with the overlay left out, to show what the overlay costs.
void viewerFrameWithoutOverlay(FrmMain& form) {
    AppState& s = form.state;
    form.toolkit.processEvents();
    updateTimer(s, form.toolkit);
    updateCamera(s.camera, s.keys, frameFactor(s));
    applyProjection(s.aspect, &s.camera);
    renderScene(s);
    form.toolkit.swapBuffers();
}

// The camera's view for the references, which draw with the projection the viewer's camera sets.
void cameraView(AppState& s) {
    updateCamera(s.camera, s.keys, frameFactor(s));
    applyProjection(s.aspect, &s.camera);
}

struct Contender {
    std::string name;
    std::function<void()> frame;
    std::vector<double> ms;
};

// Every contender in turn for frames ÷ rounds frames, round after round, so slow drifts of a
// shared machine fall on all of them alike; the order rotates from round to round.
void interleave(std::vector<Contender>& contenders, int frames, int rounds, int warmup) {
    rounds = std::max(rounds, 1);
    int perRound = std::max(frames / rounds, 1);
    for (auto& c : contenders) timeFrames(warmup, c.frame);
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < contenders.size(); ++k) {
            Contender& c = contenders[(k + static_cast<size_t>(r)) % contenders.size()];
            auto ms = timeFrames(perRound, c.frame);
            c.ms.insert(c.ms.end(), ms.begin(), ms.end());
        }
        progress("  round " + std::to_string(r + 1) + " of " + std::to_string(rounds) + " done");
    }
}

}  // namespace

double floorMedianMs(Bench& bench) {
    if (bench.floorMs < 0) {
        timeFrames(bench.options.warmup, [&] { floorFrame(bench.toolkit); });
        bench.floorMs = median(timeFrames(std::max(bench.options.frames / 4, 100), [&] { floorFrame(bench.toolkit); }));
    }
    return bench.floorMs;
}

void frameSection(Bench& bench) {
    const std::string section = "Frame";
    if (!bench.sceneLoaded) {
        bench.report.add(section, "viewer frame", "n/a: no bundled scene beside orsk-bench");
        return;
    }
    FrmMain& form = bench.scene;
    AppState& s = form.state;
    Toolkit& tk = bench.toolkit;
    adopt(bench, form);
    SceneBuffers buffers(s);

    // The pictures first: the viewer's scene against each reference, before any swap.
    const int w = BenchWidth, h = BenchHeight;
    cameraView(s);
    renderScene(s);
    auto viewerPicture = readColourBuffer(w, h);
    beginReferenceFrame();
    buffers.drawSinglePass(s);
    auto singlePicture = readColourBuffer(w, h);
    beginReferenceFrame();
    buffers.drawTwoPasses(s);
    auto twoPassPicture = readColourBuffer(w, h);
    tk.swapBuffers();

    const int tolerance = 12;
    PictureDifference dB = comparePictures(viewerPicture, singlePicture, tolerance);
    PictureDifference dC = comparePictures(viewerPicture, twoPassPicture, tolerance);
    double covered = coveredShare(viewerPicture);
    bench.report.add(section, "scene's share of the window (not clear colour)", fixed(covered * 100, 1) + " %",
                     "> 0", verdict(covered > 0));
    auto diffText = [](const PictureDifference& d) {
        return "max " + std::to_string(d.maxChannel) + ", mean " + fixed(d.meanChannel, 3) + " per channel; " +
               fixed(d.overTolerance * 100, 3) + " % of pixels over 12";
    };
    bench.report.add(section, "picture B vs viewer", diffText(dB), "max ≤ 12", verdict(dB.maxChannel <= tolerance));
    bench.report.add(section, "picture C vs viewer", diffText(dC), "max ≤ 12", verdict(dC.maxChannel <= tolerance));

    // Reference B and C draw with the view the camera leaves; no key is held, so it stays put.
    std::vector<Contender> contenders{
        {"viewer", [&] { viewerFrame(form); }, {}},
        {"A", [&] { floorFrame(tk); }, {}},
        {"B",
         [&] {
             beginReferenceFrame();
             buffers.drawSinglePass(s);
             tk.swapBuffers();
         },
         {}},
        {"C",
         [&] {
             beginReferenceFrame();
             buffers.drawTwoPasses(s);
             tk.swapBuffers();
         },
         {}},
        // Not a reference: the viewer's frame with the overlay left out, to show what the overlay costs.
        {"viewer without overlay", [&] { viewerFrameWithoutOverlay(form); }, {}},
    };
    progress("frame: " + std::to_string(bench.options.frames) +
             " frames each of the viewer, references A, B, C and the viewer without its overlay");
    // The references draw with the projection the viewer's camera set; keep it set between them.
    cameraView(s);
    interleave(contenders, bench.options.frames, bench.options.rounds, bench.options.warmup);

    Summary viewer = summarise(contenders[0].ms), a = summarise(contenders[1].ms), b = summarise(contenders[2].ms),
            c = summarise(contenders[3].ms);
    bench.floorMs = a.median;
    bench.report.add(section, "viewer frame (800 × 600, " + std::to_string(viewer.count) + " frames)", msText(viewer));
    bench.report.add(section, "reference A: clear and swap", msText(a));
    bench.report.add(section, "reference B: one pass, two texture units, VBOs", msText(b));
    bench.report.add(section, "reference C: the two passes from VBOs", msText(c));
    bench.report.add(section, "viewer ÷ A", ratioText(viewer.median / a.median));
    double overB = viewer.median / b.median, overC = viewer.median / c.median;
    bench.report.add(section, "viewer ÷ B", ratioText(overB), "≤ 1.6×", verdict(overB <= 1.6));
    bench.report.add(section, "viewer ÷ C", ratioText(overC), "≤ 1.1×", verdict(overC <= 1.1));
    bench.report.add(section, "C ÷ B (what two passes cost by themselves)", ratioText(c.median / b.median));
    Summary bare = summarise(contenders[4].ms);
    bench.report.add(section, "viewer frame without the overlay (diagnostic)",
                     msText(bare) + "; the overlay adds " + fixed(viewer.median - bare.median, 2) + " ms");

    // Where the time goes: the same frames in a viewport with 1 % of the pixels. What stays is the
    // per-vertex and per-draw work, what goes is the fill.
    glViewport(0, 0, BenchWidth / 10, BenchHeight / 10);
    std::vector<Contender> small{contenders[0], contenders[2]};
    for (auto& k : small) k.ms.clear();
    progress("frame: the viewer and reference B again in an 80 × 60 viewport");
    interleave(small, std::max(bench.options.frames / 4, 50), 2, bench.options.warmup);
    adopt(bench, form);
    Summary viewerSmall = summarise(small[0].ms), bSmall = summarise(small[1].ms);
    bench.report.add(section, "viewer frame, 80 × 60 viewport (1 % of the pixels)",
                     msText(viewerSmall) + " = " + fixed(100 * viewerSmall.median / viewer.median, 0) + " % of the full frame");
    bench.report.add(section, "reference B, 80 × 60 viewport",
                     msText(bSmall) + " = " + fixed(100 * bSmall.median / b.median, 0) + " % of the full frame");
}

void shellSection(Bench& bench) {
    const std::string section = "Shell";
    Toolkit& tk = bench.toolkit;
    // The viewer with no scene: vertexCount 0, so the renderer only clears.
    FrmMain empty(tk);
    placeCamera(empty.state.camera);
    adopt(bench, empty);

    std::vector<Contender> contenders{
        {"viewer, empty", [&] { viewerFrame(empty); }, {}},
        {"clear and swap", [&] { floorFrame(tk); }, {}},
        // A diagnostic: the empty viewer's frame with the overlay left out.
        {"viewer, empty, no overlay", [&] { viewerFrameWithoutOverlay(empty); }, {}},
    };
    // Many short rounds, the order rotating: a shared machine's load changes by the second.
    int rounds = std::max(bench.options.rounds * 5, 10);
    progress("shell: " + std::to_string(bench.options.frames) + " frames each, empty viewer and clear-and-swap, " +
             std::to_string(rounds) + " rounds");
    for (auto& c : contenders) timeFrames(bench.options.warmup, c.frame);
    std::vector<double> ratios, ratiosNoOverlay;
    int perRound = std::max(bench.options.frames / rounds, 20);
    for (int r = 0; r < rounds; ++r) {
        double med[3];
        for (size_t k = 0; k < contenders.size(); ++k) {
            size_t which = (k + static_cast<size_t>(r)) % contenders.size();
            auto ms = timeFrames(perRound, contenders[which].frame);
            med[which] = median(ms);
            contenders[which].ms.insert(contenders[which].ms.end(), ms.begin(), ms.end());
        }
        ratios.push_back(med[0] / med[1]);
        ratiosNoOverlay.push_back(med[2] / med[1]);
    }
    Summary viewer = summarise(contenders[0].ms), bare = summarise(contenders[1].ms);
    auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    double ratio = median(ratios);
    bench.report.add(section, "viewer's loop, nothing to draw", msText(viewer));
    bench.report.add(section, "bare clear-and-swap loop", msText(bare));
    bench.report.add(section, "empty viewer ÷ bare loop (median of " + std::to_string(rounds) + " rounds)",
                     ratioText(ratio) + " (rounds p10–p90 " + fixed(summarise(ratios).p10, 2) + "–" +
                         fixed(summarise(ratios).p90, 2) + ", all " + fixed(*lo, 2) + "–" + fixed(*hi, 2) + ")",
                     "≤ 1.05×", verdict(ratio <= 1.05));
    bench.report.add(section, "  the same without the overlay ÷ bare loop (diagnostic)", ratioText(median(ratiosNoOverlay)));

    // What the shell adds, piece by piece, without a swap in between: the event pump; timer and
    // camera; the overlay (finished, so its drawing counts). Each in microseconds a call.
    auto perCall = [&](const std::function<void()>& work) {
        const int calls = std::max(bench.options.frames, 200);
        for (int i = 0; i < 20; ++i) work();
        uint64_t t = nowNs();
        for (int i = 0; i < calls; ++i) work();
        return static_cast<double>(nowNs() - t) / 1e3 / calls;
    };
    double pump = perCall([&] { tk.processEvents(); });
    double timerCamera = perCall([&] {
        updateTimer(empty.state, tk);
        updateCamera(empty.state.camera, empty.state.keys, frameFactor(empty.state));
    });
    double finishOnly = perCall([] { glFinish(); });
    double overlay = perCall([&] {
        drawFps(empty.state.fps);
        glFinish();
    });
    bench.report.add(section, "  event pump alone", fixed(pump, 1) + " µs a call");
    bench.report.add(section, "  timer and camera alone", fixed(timerCamera, 1) + " µs a call");
    bench.report.add(section, "  overlay alone, drawn and finished (in a frame it overlaps the swap)", fixed(std::max(overlay - finishOnly, 0.0), 1) + " µs a call");
    tk.swapBuffers();
    adopt(bench, bench.scene);
}

}  // namespace orsk::bench
