#include "output/row_formatter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace topoprep {

namespace {

// About this much text room per chunk: large enough that the threads meet rarely, small
// enough to stay in the caches.
constexpr std::size_t kChunkRoom = std::size_t{1} << 21;

// One formatter's buffer for every other round, and the last round formatted into it.
struct Slot {
    std::unique_ptr<char[]> text;
    std::size_t size = 0;
    std::atomic<std::int64_t> readyRound{-1};
};

}  // namespace

// Formatters and the writer run side by side: in round r, formatter t formats chunk
// r * count + t into its slot of buffer set r % 2 while this thread writes round r - 1
// from the other set, so that writing (on a tmpfs, mostly the kernel's page work) overlaps
// formatting. A formatter reuses a set once the round before last has been written.
bool appendRows(FileWriter& file, std::int32_t rows, std::size_t rowRoom, int threads,
                const FormatRow& formatRow) {
    // At least four rounds, so that small grids are shared out too.
    const std::int64_t quarterShare =
        (std::int64_t{rows} + 4 * threads - 1) / (4 * std::int64_t{threads});
    const auto chunkRows = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(kChunkRoom / rowRoom), quarterShare), 1,
        INT32_MAX));
    const std::int64_t chunks = rows / chunkRows + (rows % chunkRows != 0);
    threads =
        static_cast<int>(std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(chunks, 1)));

    std::vector<Slot> slots;
    try {
        slots = std::vector<Slot>(2 * static_cast<std::size_t>(threads));
        const std::size_t room = static_cast<std::size_t>(chunkRows) * rowRoom;
        for (Slot& slot : slots)
            slot.text = std::make_unique_for_overwrite<char[]>(room);
    } catch (const std::bad_alloc&) {
        return false;
    }

    std::int64_t count = 1;   // formatters taking part
    std::int64_t rounds = 0;  // rounds of `count` chunks
    std::atomic<std::int64_t> writtenRounds{0};
    std::latch start(1);
    auto format = [&](std::int64_t t) {
        start.wait();
        for (std::int64_t r = 0; r < rounds; ++r) {
            for (std::int64_t w = writtenRounds.load(std::memory_order_acquire); w < r - 1;
                 w = writtenRounds.load(std::memory_order_acquire))
                writtenRounds.wait(w);
            Slot& slot = slots[static_cast<std::size_t>((r % 2) * count + t)];
            const std::int64_t chunk = r * count + t;
            const auto first =
                static_cast<std::int32_t>(std::min<std::int64_t>(chunk * chunkRows, rows));
            const auto last = static_cast<std::int32_t>(
                std::min<std::int64_t>(std::int64_t{first} + chunkRows, rows));
            char* out = slot.text.get();
            for (std::int32_t row = first; row < last; ++row)
                out = formatRow(out, row);
            slot.size = static_cast<std::size_t>(out - slot.text.get());
            slot.readyRound.store(r, std::memory_order_release);
            slot.readyRound.notify_one();
        }
    };

    std::vector<std::thread> formatters;
    for (int t = 0; t < threads; ++t) {
        try {
            formatters.emplace_back(format, t);
        } catch (const std::system_error&) {
            break;  // go on with the threads there are
        }
    }
    if (formatters.empty()) return false;
    count = static_cast<std::int64_t>(formatters.size());
    rounds = (chunks + count - 1) / count;
    start.count_down();

    for (std::int64_t r = 0; r < rounds; ++r) {
        for (std::int64_t t = 0; t < count; ++t) {
            Slot& slot = slots[static_cast<std::size_t>((r % 2) * count + t)];
            for (std::int64_t v = slot.readyRound.load(std::memory_order_acquire); v != r;
                 v = slot.readyRound.load(std::memory_order_acquire))
                slot.readyRound.wait(v);
            file.append(std::string_view(slot.text.get(), slot.size));
        }
        writtenRounds.store(r + 1, std::memory_order_release);
        writtenRounds.notify_all();
    }
    for (std::thread& formatter : formatters)
        formatter.join();
    return true;
}

}  // namespace topoprep
