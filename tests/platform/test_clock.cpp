// The coarse millisecond tick: steps of 1/64 s, 15 or 16 ms apart, wrapping like a 32-bit count.
#include <gtest/gtest.h>

#include <set>

#include "platform/clock.h"

using namespace orsk;

TEST(CoarseTick, AdvancesInStepsOf15Or16Milliseconds) {
    std::set<uint32_t> steps;
    uint32_t last = coarseTickFromNanoseconds(0);
    for (uint64_t ns = 0; ns < 5'000'000'000ull; ns += 250'000) {  // 5 s in 0.25 ms steps
        uint32_t t = coarseTickFromNanoseconds(ns);
        if (t != last) steps.insert(t - last);
        last = t;
    }
    EXPECT_EQ(steps, (std::set<uint32_t>{15, 16}));
    EXPECT_EQ(coarseTickFromNanoseconds(1'000'000'000ull), 1000u);  // whole seconds stay exact
}

TEST(CoarseTick, WrapsAfter2To32Milliseconds) {
    uint64_t wrapNs = 4'294'967'296ull * 1'000'000ull;  // 49.7 days
    uint32_t before = coarseTickFromNanoseconds(wrapNs - 20'000'000ull);
    uint32_t after = coarseTickFromNanoseconds(wrapNs + 20'000'000ull);
    EXPECT_GT(before, 4'294'000'000u);
    EXPECT_LT(after, 100u);
    uint32_t difference = after - before;  // unsigned arithmetic stays right across the wrap
    EXPECT_GE(difference, 31u);
    EXPECT_LE(difference, 47u);
}
