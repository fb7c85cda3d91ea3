// What topoprep will make of the gauge: topoprep's own flow network (src/network, the same
// passes topoprep runs) built in memory on the study area's elevations and directions, the
// gauge's flowAcc in it, and where the flow below the gauge goes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catchment/snap.h"
#include "input/input.h"

namespace topoprep::catchment {

// How the flow below the gauge ends, following topoprep's links.
enum class PathEnd {
    outlet,  // at an outlet of topoprep's network: the gauge's basin is whole
    noData,  // at a cell of no data (its direction or its elevation)
    sea,     // at a -1 (sea) cell
    edge,    // at the study area's outer ring, where topoprep links nothing
    loop,    // round a closed loop that no outlet drains
};

struct GaugeInNetwork {
    std::int64_t flowAcc = 0;  // the gauge's, as topoprep will write it
    PathEnd end = PathEnd::outlet;
    CellPos endCell;         // in the study area, where the path ends (loop: first cell met again)
    std::int64_t steps = 0;  // from the gauge to endCell
};

// Hands over the study area's rows in order: elevations and directions (ESRI codes) as
// read from the dataset, NaN for no data; false with `error` on a read failure.
using StudyAreaRows = std::function<bool(std::int32_t row, double* elevations, double* directions,
                                         std::string& error)>;

// Builds the network of the study area from its rows and follows the gauge at `gauge`
// (study-area row and column). False when a row cannot be read, memory fails or a code is
// invalid, with `error` set.
bool gaugeInNetwork(const StudyArea& area, const StudyAreaRows& rows, CellPos gauge,
                    GaugeInNetwork& result, std::string& error);

// "a cell of no data" and the like, for messages.
const char* pathEndText(PathEnd end);

}  // namespace topoprep::catchment
