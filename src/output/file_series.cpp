#include "output/file_series.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "output/file_writer.h"

namespace topoprep {

namespace {

// About this much text a piece: large enough that the threads meet rarely and that each
// write is a large one, small enough to stay in the caches.
constexpr std::size_t kPieceRoom = std::size_t{1} << 21;

// A buffer for one piece at a time, and the piece (its number in the whole series, its
// ticket) it holds.
struct Slot {
    std::unique_ptr<char[]> text;
    std::size_t size = 0;
    std::int64_t ticket = -1;
};

// The pieces of all files are numbered in writing order (tickets). Producers take the
// next ticket, wait until its slot (ticket modulo the slots) has been written, produce
// into it and hand it to the writer, which takes the tickets in order. One mutex guards
// the few counters: a piece is megabytes of work, so the lock is taken rarely.
struct Series {
    std::span<const SeriesFile> files;
    std::vector<std::int64_t> firstTicket;  // of each file, and the total at the end
    std::vector<Slot> slots;

    std::mutex mutex;
    std::condition_variable toProducers;
    std::condition_variable toWriter;
    std::int64_t nextTicket = 0;
    std::int64_t writtenTickets = 0;
    std::vector<std::int64_t> produced;  // pieces of each file produced
    bool stop = false;

    std::int64_t total() const { return firstTicket.back(); }
    std::int64_t slotCount() const { return static_cast<std::int64_t>(slots.size()); }
    Slot& slotOf(std::int64_t ticket) {
        return slots[static_cast<std::size_t>(ticket % slotCount())];
    }
    bool mayStart(std::int64_t ticket, std::size_t file) const {
        if (ticket - writtenTickets >= slotCount()) return false;
        return !files[file].afterPrevious || file == 0 ||
               produced[file - 1] == files[file - 1].pieces;
    }

    void produceInto(Slot& slot, std::size_t file, std::int64_t ticket) {
        char* end = files[file].produce(slot.text.get(), ticket - firstTicket[file]);
        slot.size = static_cast<std::size_t>(end - slot.text.get());
    }

    void runProducer() {
        std::unique_lock lock(mutex);
        std::size_t file = 0;
        for (;;) {
            if (stop || nextTicket == total()) return;
            const std::int64_t ticket = nextTicket++;
            while (ticket >= firstTicket[file + 1])
                ++file;
            toProducers.wait(lock, [&] { return stop || mayStart(ticket, file); });
            if (stop) return;
            Slot& slot = slotOf(ticket);
            lock.unlock();
            produceInto(slot, file, ticket);
            lock.lock();
            slot.ticket = ticket;
            if (++produced[file] == files[file].pieces) toProducers.notify_all();
            toWriter.notify_one();
        }
    }

    // The writer's side: every file in order; with no producers, it produces each piece
    // itself just before writing it.
    SeriesOutcome write(bool producing, const std::function<void(std::size_t)>& written) {
        FileWriter out;  // one for all the files: its buffer is made once
        for (std::size_t file = 0; file < files.size(); ++file) {
            const SeriesFile& spec = files[file];
            if (!out.open(spec.path)) return {file, WriteStatus::cannotOpen, out.failure()};
            out.append(spec.head);
            for (std::int64_t ticket = firstTicket[file]; ticket < firstTicket[file + 1];
                 ++ticket) {
                Slot& slot = slotOf(ticket);
                if (producing) {
                    std::unique_lock lock(mutex);
                    toWriter.wait(lock, [&] { return slot.ticket == ticket; });
                } else {
                    produceInto(slot, file, ticket);
                }
                out.writeThrough(std::string_view(slot.text.get(), slot.size));
                if (producing) {
                    std::lock_guard lock(mutex);
                    ++writtenTickets;
                    toProducers.notify_all();
                }
                if (out.hasFailed()) break;  // the rest would go nowhere
            }
            if (!out.close()) return {file, WriteStatus::writeFailed, out.failure()};
            if (written) written(file);
        }
        return {};
    }
};

// Stops the producers (also those waiting) and joins them, however the writer ends.
struct ProducerThreads {
    Series& series;
    std::vector<std::thread> threads;
    ~ProducerThreads() {
        {
            std::lock_guard lock(series.mutex);
            series.stop = true;
        }
        series.toProducers.notify_all();
        for (std::thread& thread : threads)
            thread.join();
    }
};

}  // namespace

PieceShare shareIntoPieces(std::int64_t items, std::size_t itemRoom, int threads) {
    const auto byRoom = static_cast<std::int64_t>(kPieceRoom / std::max<std::size_t>(itemRoom, 1));
    const std::int64_t share = 4 * std::int64_t{std::max(threads, 1)};
    const std::int64_t perPiece =
        std::max<std::int64_t>(1, std::min(byRoom, (items + share - 1) / share));
    return {perPiece, (items + perPiece - 1) / perPiece};
}

SeriesOutcome writeFileSeries(std::span<const SeriesFile> files, int threads,
                              const std::function<void(std::size_t)>& written) {
    Series series;
    series.files = files;
    series.firstTicket.push_back(0);
    std::size_t room = 0;
    for (const SeriesFile& file : files) {
        series.firstTicket.push_back(series.firstTicket.back() + file.pieces);
        if (file.pieces > 0) room = std::max(room, file.pieceRoom);
    }
    series.produced.assign(files.size(), 0);

    // Three slots a producer keep every producer busy while the writer writes; one slot
    // when this thread does it all. Fewer when memory is short, as long as there is one.
    const int wanted =
        threads > 1 ? static_cast<int>(std::min<std::int64_t>(threads, series.total())) : 0;
    for (int s = 0; s < std::max(3 * wanted, 1) && room > 0; ++s) {
        Slot slot;
        slot.text.reset(new (std::nothrow) char[room]);
        if (!slot.text) break;
        series.slots.push_back(std::move(slot));
    }
    if (room > 0 && series.slots.empty())
        return {0, WriteStatus::writeFailed,
                std::string(files.front().path) + ": " + std::strerror(ENOMEM)};

    ProducerThreads producers{series, {}};
    // With fewer slots than producers, the extra producers would only wait.
    const auto count = std::min<std::int64_t>(wanted, series.slotCount());
    for (std::int64_t t = 0; t < count; ++t) {
        try {
            producers.threads.emplace_back([&series] { series.runProducer(); });
        } catch (const std::exception&) {
            break;  // no thread to be had: go on with the threads there are, or none
        }
    }
    return series.write(!producers.threads.empty(), written);
}

WriteStatus writeSingleFile(const SeriesFile& file, int threads, std::string* reason) {
    SeriesOutcome outcome = writeFileSeries({&file, 1}, threads);
    if (reason != nullptr && outcome.status != WriteStatus::ok) *reason = std::move(outcome.reason);
    return outcome.status;
}

}  // namespace topoprep
