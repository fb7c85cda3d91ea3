// Work on many tiles side by side: one thread a core, each taking the next tile.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace topoprep::dem {

// Calls `work(i)` for every i below `count`, on as many threads as there are cores (and
// items); the calls for different i may run at once. Returns when all have.
template <class Work>
void onEveryCore(std::size_t count, Work&& work) {
    const unsigned threads =
        std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(),
                                        static_cast<unsigned>(std::min<std::size_t>(count, 1024))));
    std::atomic<std::size_t> next{0};
    auto take = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(take);
    take();
    for (std::thread& thread : pool)
        thread.join();
}

}  // namespace topoprep::dem
