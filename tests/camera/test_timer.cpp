// The frame timer and the frame-rate meter on a scripted clock.
#include <gtest/gtest.h>

#include <vector>

#include "camera/timer.h"
#include "platform/FakeToolkit.h"

using namespace orsk;

TEST(FrameFactor, IsTheFrameTimeInTensOfMillisecondsRoundedHalfToEven) {
    struct Case {
        int32_t frameMs, factor;
    };
    for (Case c : std::vector<Case>{{0, 0}, {4, 0}, {5, 0}, {15, 2}, {16, 2}, {25, 2}, {35, 4}, {100, 10}}) {
        AppState s;
        s.frameMs = c.frameMs;
        EXPECT_EQ(frameFactor(s), c.factor) << c.frameMs << " ms";
    }
}

TEST(UpdateTimer, MeasuresTheRateOverEverySixtyFramesAndHoldsItInBetween) {
    // 100 frames a second on a 10 MHz counter and a 10 ms tick.
    FakeToolkit clock;
    clock.frequency = 10'000'000;
    clock.counter = 123'456'789;
    clock.tick = 5000;
    AppState s;
    std::vector<double> rates;
    for (int frame = 1; frame <= 180; ++frame) {
        updateTimer(s, clock);
        rates.push_back(s.fps);
        EXPECT_EQ(s.frameMs, frame == 1 ? 0 : 10) << "frame " << frame;
        clock.counter += 100'000;
        clock.tick += 10;
    }
    for (int frame = 1; frame < 60; ++frame) EXPECT_EQ(rates[frame - 1], 0.0) << "frame " << frame;
    // The first sample starts at the first call, so it spans 59 frame intervals.
    EXPECT_DOUBLE_EQ(rates[59], 60.0 * 10'000'000 / (59 * 100'000.0));
    for (int frame = 61; frame < 120; ++frame) EXPECT_EQ(rates[frame - 1], rates[59]) << "frame " << frame;
    // Later samples span 60 intervals of 1,000,000 counts: exactly 100 frames a second.
    EXPECT_EQ(rates[119], 100.0);
    EXPECT_EQ(rates[179], 100.0);
    EXPECT_EQ(s.timer.sampleFrames, 60);
    EXPECT_EQ(s.timer.frameCount, 0);
}

TEST(UpdateTimer, FrameTimeStaysRightWhereTheTickWrapsOrCrossesTheSignBit) {
    struct Case {
        uint32_t before, after;
        int32_t frameMs;
    };
    for (Case c : std::vector<Case>{{0xFFFFFFF0u, 0x00000010u, 32}, {0x7FFFFFF8u, 0x80000008u, 16},
                                    {0xFFFFFFFFu, 0x0000000Eu, 15}}) {
        FakeToolkit clock;
        AppState s;
        clock.tick = c.before;
        updateTimer(s, clock);
        clock.tick = c.after;
        updateTimer(s, clock);
        EXPECT_EQ(s.frameMs, c.frameMs) << std::hex << c.before << " -> " << c.after;
    }
}

namespace {

// A clock that moves while a frame works: right after the first reading of each clock in a call,
// the tick moves 3 ms and the counter 30,000 counts; later readings in that call see the moved clock.
struct MovingClock final : ClockApi {
    uint32_t tick = 1000;
    int64_t counter = 5'000'000;
    bool tickMoved = false, counterMoved = false;
    uint32_t tickCount() override {
        const uint32_t now = tick;
        if (!tickMoved) tick += 3;
        tickMoved = true;
        return now;
    }
    int64_t performanceFrequency() override { return 10'000'000; }
    int64_t performanceCounter() override {
        const int64_t now = counter;
        if (!counterMoved) counter += 30'000;
        counterMoved = true;
        return now;
    }
    void nextCall() { tickMoved = counterMoved = false; }
};

}  // namespace

// The timer reads each clock twice: a frame's time runs from the previous frame's second reading
// to this frame's first, so what passes between one frame's two readings is in no frame's time,
// nor in the rate's sample. One reading used twice would count it.
TEST(UpdateTimer, TimeBetweenAFramesTwoClockReadingsCountsInNoFrame) {
    MovingClock clock;
    AppState s;
    std::vector<double> rates;
    for (int frame = 1; frame <= 120; ++frame) {
        clock.nextCall();
        updateTimer(s, clock);
        rates.push_back(s.fps);
        if (frame > 1) {
            EXPECT_EQ(s.frameMs, 10) << "frame " << frame;
        }
        clock.tick += 10;
        clock.counter += 100'000;
    }
    // The second sample spans 60 frames' 100,000 counts between calls and none of the 30,000 of
    // the calls' own work.
    EXPECT_DOUBLE_EQ(rates[119], 60.0 * 10'000'000 / (60 * 100'000.0));
}
