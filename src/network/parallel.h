// Shares work out among threads: the network's passes over bands of rows or sets of
// basins.
#pragma once

#include <cstdint>
#include <functional>

namespace topoprep {

// The threads a run uses unless told otherwise: the machine's cores, at most 8.
int defaultThreadCount();

// Runs work(part) for every part in [0, parts) and returns when all are done: part 0 on
// this thread, the others on threads of their own, or on this thread too when no thread
// can be started. `work` must not throw.
void forEachPart(int parts, const std::function<void(int)>& work);

// How many bands of rows `threads` threads share `rows` rows in (at least one).
int rowBandCount(std::int32_t rows, int threads);
// Runs work(band, firstRow, lastRow) for each of `bands` bands of rows [0, rows), in the
// manner of forEachPart; band b holds rows [rows * b / bands, rows * (b + 1) / bands).
void forEachRowBand(std::int32_t rows, int bands,
                    const std::function<void(int, std::int32_t, std::int32_t)>& work);

}  // namespace topoprep
