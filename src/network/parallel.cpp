/*
 * Runs the numbered parts of a job on threads and joins them before returning, so callers can keep
 * per-part results in local arrays.
 */
#include "network/parallel.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace topoprep {

int defaultThreadCount() {
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into one
    // thread.
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

void forEachPart(int parts, const std::function<void(int)>& work) {
    std::vector<std::thread> helpers;
    std::vector<int> here = {0};
    for (int part = 1; part < parts; ++part) {
        try {
            helpers.emplace_back(work, part);
        } catch (const std::system_error&) {
            here.push_back(part);
        }
    }
    for (int part : here)
        work(part);
    for (std::thread& helper : helpers)
        helper.join();
}

int rowBandCount(std::int32_t rows, int threads) {
    return std::clamp(threads, 1, std::max(rows, 1));
}

void forEachRowBand(std::int32_t rows, int bands,
                    const std::function<void(int, std::int32_t, std::int32_t)>& work) {
    forEachPart(bands, [&](int band) {
        // Neighbouring bands compute their common bound alike, so no row is lost or shared: 10
        // rows in 3 bands give 0-3, 3-6, 6-10.
        work(band, static_cast<std::int32_t>(std::int64_t{rows} * band / bands),
             static_cast<std::int32_t>(std::int64_t{rows} * (band + 1) / bands));
    });
}

}  // namespace topoprep
