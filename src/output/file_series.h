// Writes a series of files one after another, while other threads produce their pieces
// ahead of the writing, across file boundaries: the next grid is formatted while the
// current one is written. Each file is created only after the one before it is written
// and closed, and the series stops at the first file that cannot be created or written,
// so which files exist after a failure does not depend on the threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace topoprep {

// Writes piece `piece` of a file into `out` (at most the file's `pieceRoom` bytes) and
// returns its end. Called for different pieces at once from different threads.
using ProducePiece = std::function<char*(char* out, std::int64_t piece)>;

struct SeriesFile {
    const char* path = nullptr;
    std::string head;  // written before the pieces
    std::int64_t pieces = 0;
    std::size_t pieceRoom = 0;
    ProducePiece produce;
    // Its pieces change what the previous file's pieces read, so they are produced only
    // once every piece of the previous file has been.
    bool afterPrevious = false;
};

enum class WriteStatus { ok, cannotOpen, writeFailed };

struct SeriesOutcome {
    std::size_t file = 0;  // the file that failed
    WriteStatus status = WriteStatus::ok;
    std::string reason;  // its path and the system's reason
};

// Writes `files` in order with up to `threads` producing threads (none: this thread
// produces each piece before writing it) and calls `written(i)` on this thread once file
// i is closed. At the first failure, stops producing and returns which file failed.
SeriesOutcome writeFileSeries(std::span<const SeriesFile> files, int threads,
                              const std::function<void(std::size_t)>& written = {});

// Writes one file as a series of one: its status, with its path and the system's reason
// in `reason` (when given) at a failure.
WriteStatus writeSingleFile(const SeriesFile& file, int threads, std::string* reason = nullptr);

// `items` items (cells, rows) of up to `itemRoom` bytes each, shared into pieces of about
// two megabytes, but at least four a thread, so that small files are shared out too.
struct PieceShare {
    std::int64_t perPiece = 1;  // items a piece, the last one perhaps fewer
    std::int64_t pieces = 0;
};
PieceShare shareIntoPieces(std::int64_t items, std::size_t itemRoom, int threads);

}  // namespace topoprep
