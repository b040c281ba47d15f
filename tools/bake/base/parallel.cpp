// One pool of worker threads for the whole process, started on first use and
// grown to the largest count asked for: starting a thread costs tens of
// microseconds here, and a bake runs a dozen parallel steps, some of them
// short.
#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orsk::bake {

namespace {

thread_local bool inJob = false;

struct Batch {
    const std::function<void(size_t)>* job = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0}, done{0};
    std::atomic<int> seats{0};  // pool threads still allowed to join in
    std::mutex errorMutex;
    size_t errorIndex = 0;
    std::exception_ptr error;

    void work() {
        const bool outer = inJob;
        inJob = true;
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                (*job)(i);
            } catch (...) {
                // Keep the first failing job's error, whichever thread got there first.
                std::lock_guard lock(errorMutex);
                if (!error || i < errorIndex) error = std::current_exception(), errorIndex = i;
            }
            done.fetch_add(1);
        }
        inJob = outer;
    }
};

class Pool {
public:
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
    }

    // Runs the batch with up to `helpers` pool threads besides the caller
    // (which works too unless it reports progress), and waits for it.
    void run(const std::shared_ptr<Batch>& batch, int helpers, bool callerWorks,
             const std::function<void(double)>& progress) {
        std::unique_lock busy(busy_, std::defer_lock);
        if (inJob || !busy.try_lock()) {
            // Called from inside a job, or from a second thread at once:
            // results do not depend on the thread count, so run it here.
            batch->work();
            return;
        }
        {
            std::lock_guard lock(mutex_);
            while (static_cast<int>(threads_.size()) < helpers) threads_.emplace_back([this] { serve(); });
            batch->seats = helpers;
            current_ = batch;
            ++generation_;
        }
        wake_.notify_all();
        if (callerWorks) batch->work();
        while (batch->done.load() < batch->count) {
            if (progress) progress(static_cast<double>(batch->done.load()) / static_cast<double>(batch->count));
            std::unique_lock lock(mutex_);
            finished_.wait_for(lock, std::chrono::milliseconds(progress ? 100 : 10),
                               [&] { return batch->done.load() >= batch->count; });
        }
        std::lock_guard lock(mutex_);
        current_.reset();
    }

private:
    void serve() {
        uint64_t seen = 0;
        while (true) {
            std::shared_ptr<Batch> batch;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || (current_ && generation_ != seen); });
                if (stop_) return;
                seen = generation_;
                batch = current_;
            }
            if (batch->seats.fetch_sub(1) <= 0) continue;
            batch->work();
            std::lock_guard lock(mutex_);
            finished_.notify_all();
        }
    }

    std::mutex busy_;  // one batch at a time
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::vector<std::thread> threads_;
    std::shared_ptr<Batch> current_;
    uint64_t generation_ = 0;
    bool stop_ = false;
};

}  // namespace

void parallelFor(size_t count, int threads, const std::function<void(size_t)>& job,
                 const std::function<void(double)>& progress) {
    auto batch = std::make_shared<Batch>();
    batch->job = &job;
    batch->count = count;
    const int workers = static_cast<int>(std::min(static_cast<size_t>(std::max(1, threads)), std::max<size_t>(count, 1)));
    if (workers == 1 && !progress) {
        batch->work();
    } else {
        static Pool pool;
        pool.run(batch, progress ? workers : workers - 1, !progress, progress);
    }
    if (progress) progress(1.0);
    if (batch->error) std::rethrow_exception(batch->error);
}

}  // namespace orsk::bake
