#include "output/row_formatter.h"

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <latch>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace topoprep {

namespace {

// About this much text room per chunk: large enough that the threads meet rarely, small
// enough to stay in the caches.
constexpr std::size_t kChunkRoom = std::size_t{1} << 21;

struct Chunk {
    std::unique_ptr<char[]> text;
    std::size_t size = 0;
};

}  // namespace

bool appendRows(FileWriter& file, std::int32_t rows, std::size_t rowRoom, int threads,
                const FormatRow& formatRow) {
    // At least four rounds, so that small grids are shared out too.
    const std::int64_t quarterShare =
        (std::int64_t{rows} + 4 * threads - 1) / (4 * std::int64_t{threads});
    const auto chunkRows = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(kChunkRoom / rowRoom), quarterShare), 1,
        INT32_MAX));
    const std::int32_t chunks = rows / chunkRows + (rows % chunkRows != 0);
    threads = std::clamp(threads, 1, std::max(chunks, 1));

    // Rounds: thread t formats chunk round * count + t into its own buffer; when all are
    // done, the last to arrive appends the round's chunks in order.
    std::vector<Chunk> slots;
    try {
        slots.resize(static_cast<std::size_t>(threads));
        const std::size_t room = static_cast<std::size_t>(chunkRows) * rowRoom;
        for (Chunk& slot : slots)
            slot.text = std::make_unique_for_overwrite<char[]>(room);
    } catch (const std::bad_alloc&) {
        return false;
    }

    std::int32_t count = 1;  // threads taking part, this one included
    std::int32_t round = 0;
    auto appendRound = [&]() noexcept {
        for (std::int32_t t = 0; t < count; ++t)
            file.append(std::string_view(slots[static_cast<std::size_t>(t)].text.get(),
                                         slots[static_cast<std::size_t>(t)].size));
        ++round;
    };
    std::optional<std::barrier<decltype(appendRound)>> sync;
    std::latch start(1);
    auto work = [&](std::int32_t t) {
        Chunk& slot = slots[static_cast<std::size_t>(t)];
        while (std::int64_t{round} * count < chunks) {
            const std::int64_t chunk = std::int64_t{round} * count + t;
            const auto first =
                static_cast<std::int32_t>(std::min<std::int64_t>(chunk * chunkRows, rows));
            const auto last = static_cast<std::int32_t>(
                std::min<std::int64_t>(std::int64_t{first} + chunkRows, rows));
            char* out = slot.text.get();
            for (std::int32_t row = first; row < last; ++row)
                out = formatRow(out, row);
            slot.size = static_cast<std::size_t>(out - slot.text.get());
            sync->arrive_and_wait();
        }
    };

    std::vector<std::thread> helpers;
    for (std::int32_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back([&work, &start, t] {
                start.wait();
                work(t);
            });
        } catch (const std::system_error&) {
            break;  // go on with the threads there are
        }
    }
    count = static_cast<std::int32_t>(helpers.size()) + 1;
    sync.emplace(count, appendRound);
    start.count_down();
    work(0);
    for (std::thread& helper : helpers)
        helper.join();
    return true;
}

}  // namespace topoprep
