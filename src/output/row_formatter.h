// Formats the rows of a text grid on several threads and appends them to the file in
// row order, so the file is the same for every thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "output/file_writer.h"

namespace topoprep {

// Formats row `row` into `out` (at most the row room given below) and returns its end.
// Called for different rows at once from different threads.
inline constexpr std::size_t kMaxRowRoom = std::size_t{1} << 24;
using FormatRow = std::function<char*(char* out, std::int32_t row)>;

// Appends rows [0, rows) to `file`; `rowRoom` (at most kMaxRowRoom) bounds the bytes of
// one row's text. Up to `threads` threads format while this one writes (fewer when no
// more can be started). False, with nothing appended, when its buffers or no thread at
// all can be had.
bool appendRows(FileWriter& file, std::int32_t rows, std::size_t rowRoom, int threads,
                const FormatRow& formatRow);

}  // namespace topoprep
