// A minimal work-sharing loop for the baker's steps.
#pragma once

#include <cstddef>
#include <functional>

namespace orsk::bake {

// Runs job(i) for every i in [0, count) on up to `threads` threads, which
// take indices in increasing order, and returns when all are done. Jobs must
// not depend on which thread runs them or in what order. When `progress` is
// set, the calling thread only reports the fraction done; otherwise it works
// too.
void parallelFor(size_t count, int threads, const std::function<void(size_t)>& job,
                 const std::function<void(double)>& progress = {});

}  // namespace orsk::bake
