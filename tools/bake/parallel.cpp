// Threads started per call: the baker has a handful of parallel steps, each
// far longer than starting a thread.
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace orsk {

void parallelFor(size_t count, int threads, const std::function<void(size_t)>& job,
                 const std::function<void(double)>& progress) {
    std::atomic<size_t> next{0}, done{0};
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            job(i);
            done.fetch_add(1);
        }
    };
    const size_t workers = std::min(static_cast<size_t>(std::max(1, threads)), std::max<size_t>(count, 1));
    std::vector<std::thread> pool;
    for (size_t t = progress ? 0 : 1; t < workers; ++t) pool.emplace_back(worker);
    if (progress) {
        while (done.load() < count) {
            progress(static_cast<double>(done.load()) / static_cast<double>(count));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    } else {
        worker();
    }
    for (auto& th : pool) th.join();
    if (progress) progress(1.0);
}

}  // namespace orsk
