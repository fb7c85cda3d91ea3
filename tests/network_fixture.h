// Small literal networks for the network tests.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "input/input.h"
#include "network/build.h"
#include "network/cell.h"
#include "network/measures.h"
#include "output/console.h"

namespace topoprep::testing {

inline const Console& quietConsole() {
    static const Console console{std::fopen("/dev/null", "w")};
    return console;
}

// Direction codes of a rows x cols grid: `filler` everywhere but the (row, col, code) cells.
inline std::vector<int> codesOf(int rows, int cols, int filler,
                                std::initializer_list<std::tuple<int, int, int>> cells) {
    std::vector<int> codes(static_cast<std::size_t>(rows * cols), filler);
    for (auto [row, col, code] : cells)
        codes[static_cast<std::size_t>(row * cols + col)] = code;
    return codes;
}

// A 7 x 7 grid of sinks (code 0) whose centre takes the flow of all eight neighbours.
inline std::vector<int> sinkWithEightInflows() {
    return codesOf(7, 7, 0,
                   {{2, 2, 2},
                    {2, 3, 4},
                    {2, 4, 8},
                    {3, 2, 1},
                    {3, 4, 16},
                    {4, 2, 128},
                    {4, 3, 64},
                    {4, 4, 32}});
}

// The clipped grids of a rows x cols study area with the given direction codes
// (row-major) and elevations (10 where none are given), in a block of `cellBytes` bytes a
// cell (by default the records' size, as a run has them).
inline ClippedGrids clippedOf(int rows, int cols, const std::vector<int>& codes,
                              const std::vector<float>& elevations = {},
                              std::size_t cellBytes = kCellRecordBytes) {
    ClippedGrids grids;
    grids.allocate(rows, cols, cellBytes);
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const auto i = static_cast<std::size_t>(row * cols + col);
            grids.setDirection(row, col, codes[i]);
            grids.setElevation(row, col, elevations.empty() ? 10.0f : elevations[i]);
        }
    }
    return grids;
}

inline CellGrid filledGrid(int rows, int cols, const std::vector<int>& codes,
                           const std::vector<float>& elevations = {}) {
    CellGrid grid;
    std::string error;
    const StudyArea area{cols, rows, 135.0, 35.0};
    if (!createCellGrid(area, clippedOf(rows, cols, codes, elevations), 2, grid, error))
        throw std::runtime_error(error);
    return grid;
}

// Builds the network and its measures on a filled grid; returns the loop warning's count
// as printed (0 when there is none).
inline std::int64_t buildAndMeasure(CellGrid& grid, int threads = 2) {
    buildNetwork(grid, quietConsole(), threads);
    measureBasins(grid, findOutlets(grid, threads), threads);
    return countCellsInLoops(grid, threads);
}

// The fields of one cell after the network was built and measured.
struct CellFields {
    int row;
    int col;
    int down;
    int distance;
    int flowAcc;
    int riverNum;
    float elevation;
};

inline void PrintTo(const CellFields& f, std::ostream* out) {
    *out << "[" << f.row << "][" << f.col << "] down " << f.down << " distance " << f.distance
         << " flowAcc " << f.flowAcc << " riverNum " << f.riverNum << " elevation " << f.elevation;
}

inline CellFields fieldsOf(const CellGrid& grid, int row, int col) {
    const cellObject& c = grid.at(row, col);
    return {row, col, c.down, c.distance, c.flowAcc, c.riverNum, c.elevation};
}

inline bool operator==(const CellFields& a, const CellFields& b) {
    return a.row == b.row && a.col == b.col && a.down == b.down && a.distance == b.distance &&
           a.flowAcc == b.flowAcc && a.riverNum == b.riverNum && a.elevation == b.elevation;
}

}  // namespace topoprep::testing
