// Small literal DEMs for the conditioning tests: rows of numbers, 'x' for no data, and a
// slow reference of each pass to check the fast ones against on random grids.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dem/dem_grid.h"
#include "dem/flow_directions.h"
#include "dem/tiles/tile_layout.h"

namespace topoprep::testing {

// A grid of `rows` x `cols` holding `values`.
inline dem::DemGrid gridOf(std::int64_t rows, std::int64_t cols, const std::vector<float>& values) {
    dem::DemGrid grid;
    grid.allocate(rows, cols);
    std::copy(values.begin(), values.end(), grid.z);
    return grid;
}

inline dem::DemGrid demOf(const std::string& text) {
    std::vector<float> values;
    std::int64_t rows = 0, cols = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::int64_t count = 0;
        for (std::string word; words >> word; ++count)
            values.push_back(word == "x" ? std::numeric_limits<float>::quiet_NaN()
                                         : std::stof(word));
        if (count == 0) continue;
        cols = count;
        ++rows;
    }
    return gridOf(rows, cols, values);
}

// A random DEM: values 0 to `levels` - 1 (many ties, so flats), a share of no data.
inline dem::DemGrid randomDem(std::mt19937& random, std::int64_t rows, std::int64_t cols,
                              int levels, double noData) {
    std::uniform_int_distribution<int> level(0, levels - 1);
    std::uniform_real_distribution<double> share(0, 1);
    std::vector<float> values;
    for (std::int64_t i = 0; i < rows * cols; ++i)
        values.push_back(share(random) < noData ? std::numeric_limits<float>::quiet_NaN()
                                                : static_cast<float>(level(random)));
    return gridOf(rows, cols, values);
}

// The filled surface by its definition, slowly: every land cell at the lowest level from
// which a path that never climbs reaches a cell beside the edge, no data or sea, found by
// lowering an infinite surface until nothing changes (Planchon and Darboux without epsilon).
inline std::vector<float> referenceFill(const dem::DemGrid& grid, const dem::CellCodes& codes) {
    const float inf = std::numeric_limits<float>::infinity();
    auto land = [&](std::int64_t i) {
        return grid.hasData(i) && codes[static_cast<std::size_t>(i)] != dem::kDemSea;
    };
    std::vector<float> w(static_cast<std::size_t>(grid.cells()), inf);
    for (std::int64_t r = 0; r < grid.rows; ++r)
        for (std::int64_t c = 0; c < grid.cols; ++c) {
            const std::int64_t i = grid.index(r, c);
            if (!land(i)) {
                w[static_cast<std::size_t>(i)] = grid.at(i);
                continue;
            }
            for (int k = 0; k < 8; ++k) {
                const std::int64_t rr = r + kRowStep[k], cc = c + kColStep[k];
                if (!grid.inside(rr, cc) || !land(grid.index(rr, cc)))
                    w[static_cast<std::size_t>(i)] = grid.at(i);
            }
        }
    for (bool changed = true; changed;) {
        changed = false;
        for (std::int64_t r = 0; r < grid.rows; ++r)
            for (std::int64_t c = 0; c < grid.cols; ++c) {
                const std::int64_t i = grid.index(r, c);
                if (!land(i)) continue;
                float lowest = inf;
                for (int k = 0; k < 8; ++k) {
                    const std::int64_t rr = r + kRowStep[k], cc = c + kColStep[k];
                    if (!grid.inside(rr, cc)) continue;
                    const std::int64_t n = grid.index(rr, cc);
                    if (land(n)) lowest = std::min(lowest, w[static_cast<std::size_t>(n)]);
                }
                const float level = std::max(grid.at(i), lowest);
                if (level < w[static_cast<std::size_t>(i)]) {
                    w[static_cast<std::size_t>(i)] = level;
                    changed = true;
                }
            }
    }
    return w;
}

// The direction codes of a grid as it is (filled or not), by classifyCells then
// flowDirections.
inline dem::CellCodes directionsOf(const dem::DemGrid& grid,
                                   const dem::CellSpacing& spacing = dem::CellSpacing{},
                                   std::optional<float> seaLevel = std::nullopt) {
    dem::CellCodes codes = dem::classifyCells(grid, seaLevel);
    dem::flowDirections(grid, spacing, codes);
    return codes;
}

template <class T, class Allocator>
std::vector<T> plain(const std::vector<T, Allocator>& values) {
    return std::vector<T>(values.begin(), values.end());
}

// Tile t of `layout` with a ring of `ring` cells around it: its elevations (NaN beyond the
// grid) into `z` and its codes (no data beyond) into `out`, either left out when null.
inline void cutWithRing(const dem::DemGrid& grid, const dem::CellCodes& codes,
                        const dem::TileLayout& layout, std::size_t t, int ring,
                        std::vector<float>* z, std::vector<std::uint8_t>* out) {
    const std::int64_t r0 = layout.row0(t), c0 = layout.col0(t);
    for (std::int64_t r = r0 - ring; r < r0 + layout.rowsOf(t) + ring; ++r) {
        for (std::int64_t c = c0 - ring; c < c0 + layout.colsOf(t) + ring; ++c) {
            const bool in = grid.inside(r, c);
            if (z != nullptr) z->push_back(in ? grid.at(grid.index(r, c)) : std::nanf(""));
            if (out != nullptr)
                out->push_back(in ? codes[static_cast<std::size_t>(grid.index(r, c))]
                                  : dem::kDemNoData);
        }
    }
}

// Tile t's values (its own cells, row-major) put back into the whole grid's `whole`.
template <class T, class Whole>
void putBack(const dem::TileLayout& layout, std::size_t t, std::int64_t gridCols,
             const std::vector<T>& part, Whole& whole) {
    for (std::int64_t r = 0; r < layout.rowsOf(t); ++r)
        for (std::int64_t c = 0; c < layout.colsOf(t); ++c)
            whole[static_cast<std::size_t>((layout.row0(t) + r) * gridCols + layout.col0(t) + c)] =
                part[static_cast<std::size_t>(r * layout.colsOf(t) + c)];
}

#ifdef TOPOPREP_SOURCE_DIR
// The sample's elevation grid (an ESRI ASCII grid of 403 x 344 cells).
inline dem::DemGrid sampleRelief() {
    std::ifstream text(std::string(TOPOPREP_SOURCE_DIR) + "/examples/sample/input/n35e135_elv.asc");
    std::int64_t cols = 0, rows = 0;
    std::string key;
    double value = 0, nodata = -9999;
    for (int line = 0; line < 6 && text >> key >> value; ++line) {
        if (key == "ncols") cols = static_cast<std::int64_t>(value);
        if (key == "nrows") rows = static_cast<std::int64_t>(value);
        if (key == "NODATA_value") nodata = value;
    }
    std::vector<float> values;
    while (text >> value)
        values.push_back(value == nodata ? std::nanf("") : static_cast<float>(value));
    if (static_cast<std::int64_t>(values.size()) != rows * cols) rows = cols = 0;
    values.resize(static_cast<std::size_t>(rows * cols));
    return gridOf(rows, cols, values);
}
#endif

}  // namespace topoprep::testing
