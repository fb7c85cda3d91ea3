// The one table of flow directions: ESRI D8 codes of the input, the neighbour index 1..8
// held in `down` (1 north, then clockwise to 8 north-west) with its (row, column) step,
// and the sentinels of `down`.
#pragma once

#include <cstdint>

namespace topoprep {

// Values of `down` besides the neighbour indices 1..8.
inline constexpr std::int32_t kOutlet = 0;      // the flow leaves the network here
inline constexpr std::int32_t kSeaCode = -1;    // the input direction code was -1
inline constexpr std::int32_t kEdgeCell = -9;   // edge cell of the study area
inline constexpr std::int32_t kNoData = -9999;  // no data, or not yet computed
inline constexpr float kNoDataElevation = -9999.0f;

// Step to the neighbour `k` = down - 1 (0 north, then clockwise).
inline constexpr int kRowStep[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
inline constexpr int kColStep[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// ESRI code of each neighbour index (index 0 unused).
inline constexpr std::int32_t kEsriCodeOfDown[9] = {0, 64, 128, 1, 2, 4, 8, 16, 32};

inline constexpr bool isNeighborIndex(std::int32_t down) {
    return down >= 1 && down <= 8;
}

namespace detail {
inline constexpr std::int8_t kInvalidCode = 99;
// `down` of the codes 0..128; kInvalidCode where a code is not a direction.
inline constexpr auto kDownOfSmallCode = [] {
    struct Table {
        std::int8_t down[129];
    } table{};
    for (auto& d : table.down)
        d = kInvalidCode;
    for (int down = 1; down <= 8; ++down)
        table.down[kEsriCodeOfDown[down]] = static_cast<std::int8_t>(down);
    table.down[0] = kOutlet;
    return table;
}();
}  // namespace detail

// Translates an input direction code into `down`; false for a code that is none of the
// ESRI codes, 0, -1 or -9999.
constexpr bool downOfEsriCode(std::int32_t code, std::int32_t& down) {
    if (code >= 0 && code <= 128) {
        const std::int8_t d = detail::kDownOfSmallCode.down[code];
        if (d == detail::kInvalidCode) return false;
        down = d;
        return true;
    }
    if (code != kSeaCode && code != kNoData) return false;
    down = code;
    return true;
}

// Translates `down` back into the ESRI code written to flowDir.asc: 0 stays 0, every
// negative value becomes the nodata integer.
constexpr std::int32_t esriCodeOfDown(std::int32_t down, std::int32_t nodata) {
    if (down < 0) return nodata;
    return kEsriCodeOfDown[down];
}

}  // namespace topoprep
