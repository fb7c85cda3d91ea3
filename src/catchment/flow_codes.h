// The direction raster in one byte a cell, for tracing catchments over whole tiles: the
// neighbour index 1..8 of the flow's next cell (1 north, clockwise), 0 where the flow
// ends (code 0), and marks for sea (-1), no data and codes that are no direction. One bit
// is left for the tracer's visited marks.
#pragma once

#include <cstdint>
#include <string>

#include "catchment/raster.h"

namespace topoprep::catchment {

inline constexpr std::uint8_t kFlowEnds = 0;
inline constexpr std::uint8_t kFlowSea = 9;
inline constexpr std::uint8_t kFlowNoData = 10;
inline constexpr std::uint8_t kFlowInvalid = 11;
inline constexpr std::uint8_t kFlowVisited = 0x80;

// The byte of a direction value as Raster::read gives it (NaN for no data).
std::uint8_t flowCodeOf(double value);

// Whether a cell of this byte (without its mark) may take a gauge: it has data and is no
// sea.
inline bool isLandFlow(std::uint8_t code) {
    code &= static_cast<std::uint8_t>(~kFlowVisited);
    return code <= 8;
}

struct FlowCodes {
    std::int64_t ncols = 0;
    std::int64_t nrows = 0;
    topoprep::Raster<std::uint8_t> codes;  // row-major, row 0 north

    std::uint8_t at(std::int64_t row, std::int64_t col) const {
        return codes[static_cast<std::size_t>(row * ncols + col)];
    }
};

// Reads the whole direction raster, a band of rows at a time.
bool readFlowCodes(Raster& directions, FlowCodes& flow, std::string& error);

}  // namespace topoprep::catchment
