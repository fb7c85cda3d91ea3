// pick_gauges: gauges for the catchment benchmarks on a dataset, printed one per line as
// "lon lat cells" (the cell centre and its upstream cell count). A gauge is a land cell
// whose catchment equals the dataset's upstream count and whose study area (margin 2) lies
// inside the rasters.
// Usage: pick_gauges DIR_RASTER COUNT_RASTER highest
//        pick_gauges DIR_RASTER COUNT_RASTER random N SEED MIN_CELLS
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "catchment/flow_codes.h"
#include "catchment/study_window.h"
#include "gis/gdal_session.h"
#include "network/directions.h"
#include "raster/raster.h"

using topoprep::kColStep;
using topoprep::kCountTile;
using topoprep::kDirectionTile;
using topoprep::kRowStep;
using topoprep::TileHeader;
using namespace topoprep::catchment;
using topoprep::rasters::openRaster;
using topoprep::rasters::Raster;

// Reads both rasters whole, works out each cell's catchment size and bounding box from the
// directions, and prints cells whose size agrees with the count raster. Sizes and boxes are merged
// downstream, a cell being passed on only when all its inflows are in. The usable test then
// filters the cells for both modes: highest takes the largest catchment, random a seeded sample.
// The exit code is 0 when at least one gauge was printed, 2 for wrong usage and 1 otherwise.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: pick_gauges DIR COUNT highest | random N SEED MIN_CELLS\n");
        return 2;
    }
    topoprep::gis::startGdal(std::int64_t{64} << 20);
    Raster dir, count;
    std::string error;
    // The second raster is opened only if the first succeeded, so the message belongs to the one
    // that failed.
    if (!openRaster(argv[1], kDirectionTile, dir, error) ||
        !openRaster(argv[2], kCountTile, count, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The whole tile's codes and counts: a benchmark's tile, not a mosaic.
    const TileHeader& g = dir.info.geometry;
    struct {
        std::int64_t ncols, nrows;
        std::vector<std::uint8_t> codes;
    } flow{g.ncols, g.nrows, {}};
    // One buffer serves both rasters: it first holds the directions and is overwritten with the
    // counts. The codes must therefore be taken from it before the second read.
    std::vector<double> counts(static_cast<std::size_t>(g.ncols * g.nrows));
    if (!dir.read(0, g.nrows, 0, g.ncols, counts.data(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    flow.codes.reserve(counts.size());
    for (double value : counts)
        flow.codes.push_back(flowCodeOf(value));
    if (!count.read(0, g.nrows, 0, g.ncols, counts.data(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Every cell's catchment size and box in one pass down the network (cells on closed
    // loops are never reached and never picked).
    const std::int64_t cells = flow.ncols * flow.nrows;
    // Returns -1 for a cell without a code from 1 to 8 or one that drains off the tile. Without
    // the column test, a step over the right edge would land in the next row.
    auto downOf = [&](std::int64_t i) -> std::int64_t {
        const std::uint8_t code = flow.codes[static_cast<std::size_t>(i)];
        if (code < 1 || code > 8) return -1;
        const std::int64_t r = i / flow.ncols + kRowStep[code - 1];
        const std::int64_t c = i % flow.ncols + kColStep[code - 1];
        if (r < 0 || r >= flow.nrows || c < 0 || c >= flow.ncols) return -1;
        return r * flow.ncols + c;
    };
    std::vector<std::uint8_t> inflows(static_cast<std::size_t>(cells), 0);
    for (std::int64_t i = 0; i < cells; ++i)
        if (const std::int64_t d = downOf(i); d >= 0) ++inflows[static_cast<std::size_t>(d)];
    struct Box {
        std::int32_t size = 1, minRow, maxRow, minCol, maxCol;
    };
    std::vector<Box> boxes(static_cast<std::size_t>(cells));
    std::vector<std::int64_t> ready;
    // Every box begins as its own single cell. All must be set before the pass below, which merges
    // boxes into cells further down.
    for (std::int64_t i = 0; i < cells; ++i) {
        Box& b = boxes[static_cast<std::size_t>(i)];
        b.minRow = b.maxRow = static_cast<std::int32_t>(i / flow.ncols);
        b.minCol = b.maxCol = static_cast<std::int32_t>(i % flow.ncols);
        if (inflows[static_cast<std::size_t>(i)] == 0) ready.push_back(i);
    }
    std::vector<char> done(static_cast<std::size_t>(cells), 0);
    // A cell taken from the list has its final size and box, as it was listed only after its last
    // inflow.
    while (!ready.empty()) {
        const std::int64_t i = ready.back();
        ready.pop_back();
        done[static_cast<std::size_t>(i)] = 1;
        const std::int64_t d = downOf(i);
        if (d < 0) continue;
        const Box& b = boxes[static_cast<std::size_t>(i)];
        Box& to = boxes[static_cast<std::size_t>(d)];
        // A cell of size 1 that receives catchments of 4 and 7 cells ends with 12, and its box
        // grows to enclose both.
        to.size += b.size;
        to.minRow = std::min(to.minRow, b.minRow), to.maxRow = std::max(to.maxRow, b.maxRow);
        to.minCol = std::min(to.minCol, b.minCol), to.maxCol = std::max(to.maxCol, b.maxCol);
        if (--inflows[static_cast<std::size_t>(d)] == 0) ready.push_back(d);
    }
    // Equal sizes rule out a catchment cut by the tile's edge when the dataset's count includes
    // cells beyond it. The box must also leave two rows and columns free on each side: with 1000
    // rows, rows 2 to 997.
    auto usable = [&](std::int64_t i) {
        const Box& b = boxes[static_cast<std::size_t>(i)];
        return done[static_cast<std::size_t>(i)] &&
               isLandFlow(flow.codes[static_cast<std::size_t>(i)]) &&
               static_cast<double>(b.size) == counts[static_cast<std::size_t>(i)] &&
               b.minRow >= 2 && b.minCol >= 2 && b.maxRow < flow.nrows - 2 &&
               b.maxCol < flow.ncols - 2;
    };
    std::vector<std::int64_t> picked;
    const std::string mode = argv[3];
    if (mode == "highest") {
        std::int64_t best = -1;
        // The strict comparison keeps the first cell in row order when several share the largest
        // size.
        for (std::int64_t i = 0; i < cells; ++i)
            if (usable(i) && (best < 0 || boxes[static_cast<std::size_t>(i)].size >
                                              boxes[static_cast<std::size_t>(best)].size))
                best = i;
        if (best >= 0) picked.push_back(best);
    } else if (mode == "random" && argc == 7) {
        const auto wanted = static_cast<std::size_t>(std::atoi(argv[4]));
        const double minCells = std::atof(argv[6]);
        std::vector<std::int64_t> pool;
        for (std::int64_t i = 0; i < cells; ++i)
            if (usable(i) && counts[static_cast<std::size_t>(i)] >= minCells) pool.push_back(i);
        // The pool is in row order before the shuffle, so the same rasters, seed and minimum give
        // the same gauges with the same build.
        std::mt19937_64 random(static_cast<std::uint64_t>(std::atoll(argv[5])));
        std::shuffle(pool.begin(), pool.end(), random);
        // A pool smaller than the wanted number is printed whole.
        pool.resize(std::min(pool.size(), wanted));
        picked = pool;
    } else {
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    }
    // Rows count down from the north edge, so latitude is subtracted; the half moves from the
    // cell's corner to its centre. Seventeen significant digits let a double be read back exactly.
    for (std::int64_t i : picked)
        std::printf("%.17g %.17g %d\n",
                    g.xllcorner + (static_cast<double>(i % flow.ncols) + 0.5) * g.cellsize,
                    dir.north() - (static_cast<double>(i / flow.ncols) + 0.5) * g.cellsize,
                    boxes[static_cast<std::size_t>(i)].size);
    return picked.empty() ? 1 : 0;
}
