// A deliberately literal, slow version of the network construction and measures, written
// with explicit links (eight neighbour links, eight `up` slots, a downCell link) and the
// repeated whole-grid scans, to check the linear version against.
#pragma once

#include <cstdint>
#include <vector>

#include "network/cell.h"

namespace topoprep::testing {

struct ReferenceCell {
    float elevation = 0;
    std::int32_t down = 0;
    std::int32_t distance = 0;
    std::int32_t flowAcc = 0;
    std::int32_t riverNum = 0;
    int neighbor[8];
    int up[8];
    int downCell = -1;
};

struct ReferenceNetwork {
    int rows = 0;
    int cols = 0;
    std::vector<ReferenceCell> cells;
    std::int64_t cellsInLoops = 0;
};

// Takes a grid as `createCellGrid` filled it and runs the construction passes and the
// three measures by their scans.
ReferenceNetwork referenceNetwork(const CellGrid& filled);

}  // namespace topoprep::testing
