// The one table of flow directions: ESRI D8 codes of the input, the neighbour index 1..8
// held in `down` (1 north, then clockwise to 8 north-west) with its (row, column) step,
// and the sentinels of `down`.
#pragma once

#include <cstdint>

namespace topoprep {

// Values of `down` besides the neighbour indices 1..8.
inline constexpr std::int32_t kOutlet = 0;       // the flow leaves the network here
inline constexpr std::int32_t kSeaCode = -1;     // the input direction code was -1
inline constexpr std::int32_t kEdgeCell = -9;    // edge cell of the study area
inline constexpr std::int32_t kNoData = -9999;   // no data, or not yet computed
inline constexpr float kNoDataElevation = -9999.0f;

// Step to the neighbour `k` = down - 1 (0 north, then clockwise).
inline constexpr int kRowStep[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
inline constexpr int kColStep[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// ESRI code of each neighbour index (index 0 unused).
inline constexpr std::int32_t kEsriCodeOfDown[9] = {0, 64, 128, 1, 2, 4, 8, 16, 32};

inline constexpr bool isNeighborIndex(std::int32_t down) { return down >= 1 && down <= 8; }

// Translates an input direction code into `down`; false for a code that is none of the
// ESRI codes, 0, -1 or -9999.
constexpr bool downOfEsriCode(std::int32_t code, std::int32_t& down) {
    switch (code) {
        case 1: down = 3; return true;
        case 2: down = 4; return true;
        case 4: down = 5; return true;
        case 8: down = 6; return true;
        case 16: down = 7; return true;
        case 32: down = 8; return true;
        case 64: down = 1; return true;
        case 128: down = 2; return true;
        case 0: down = kOutlet; return true;
        case kSeaCode: down = kSeaCode; return true;
        case kNoData: down = kNoData; return true;
        default: return false;
    }
}

// Translates `down` back into the ESRI code written to flowDir.asc: 0 stays 0, every
// negative value becomes the nodata integer.
constexpr std::int32_t esriCodeOfDown(std::int32_t down, std::int32_t nodata) {
    if (down < 0) return nodata;
    return kEsriCodeOfDown[down];
}

}  // namespace topoprep
