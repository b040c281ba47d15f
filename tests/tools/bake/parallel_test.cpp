// The baker's work-sharing loop: every job once, errors reach the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/parallel.h"

using namespace orsk::bake;

// Runs parallelFor on one, a few and many threads and counts the calls in atomics, since jobs may
// run at the same time. One test starts further loops from inside some jobs; the other lets two
// jobs throw and looks at which error comes out.
TEST(BakeParallel, RunsEveryJobOnceOnAnyThreadCountAndInsideAJob) {
    for (int threads : {1, 3, 16}) {
        std::vector<std::atomic<int>> runs(1000);
        parallelFor(runs.size(), threads, [&](size_t i) {
            runs[i].fetch_add(1);
            // Jobs 0, 100 and so on to 900 add three from the inner loop to their own one, hence
            // the 4 below.
            if (i % 100 == 0) parallelFor(3, threads, [&](size_t) { runs[i].fetch_add(1); });
        });
        for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), i % 100 == 0 ? 4 : 1) << i << ", " << threads << " threads";
    }
}

TEST(BakeParallel, PassesOnTheErrorOfTheLowestFailingJob) {
    for (int threads : {1, 8}) {
        std::atomic<int> runs{0};
        try {
            parallelFor(200, threads, [&](size_t i) {
                runs.fetch_add(1);
                // The lower failure comes last, so the first one seen is not the one kept.
                if (i == 40 && threads > 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (i == 150 || i == 40) throw std::runtime_error("job " + std::to_string(i));
            });
            ADD_FAILURE() << "no error with " << threads << " threads";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "job 40") << threads << " threads";
        }
        // The two failing jobs are counted too, so a throw must not keep the other jobs from
        // running.
        EXPECT_EQ(runs.load(), 200) << threads << " threads";
    }
}
