// Fuzzes the reader of the files the steps in tiles hand on, on arbitrary bytes: a file is
// refused with one line that names it, or read; a summary is taken out of it only when it
// holds together, and the steps over the edges (and a flat's last step) then run on it (as
// the one tile of a grid) without reading out of bounds.
#include <cstdint>
#include <string>
#include <vector>

#include "dem/tiles/checksum.h"
#include "dem/tiles/tile_groups.h"
#include "dem/tiles/tile_records.h"
#include "dem/tiles/tiled_accumulation.h"
#include "dem/tiles/tiled_directions.h"
#include "dem/tiles/tiled_fill.h"
#include "dem/tiles/tiled_sea.h"
#include "fuzz_support.h"
#include "output/owned_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace topoprep;
    const std::string& dir = fuzz::scratchDir();
    // Most inputs are sealed with the checksum their writer would have summed, so that the
    // fuzzer reaches the records behind it; an input whose first byte is odd is taken as it
    // is, checksum and all.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size > 0 && (data[0] & 1) == 0) {
        const std::uint64_t sum = dem::checksumOf(bytes);
        bytes.append(reinterpret_cast<const char*>(&sum), sizeof sum);
    }
    fuzz::writeFile(dir + "/tile", bytes);
    OwnedFolder folder;
    std::vector<std::string> created;
    std::string error;
    fuzz::require(openNamedFolder(dir, false, folder, created, error), "the scratch folder");
    dem::TileFile file;
    auto oneLine = [&] {
        fuzz::require(!error.empty() && error.find('\n') == std::string::npos, "one line");
    };
    if (!dem::loadTileFile(folder, "tile", 1 << 20, file, error)) {
        oneLine();
        fuzz::require(error.rfind(folder.pathOf("tile"), 0) == 0, "the message names the file");
        return 0;
    }
    dem::TileSpills spills;
    if (dem::spillsOf(file, "tile", spills, error)) {
        const auto levels = dem::spillLevels({spills}, 1, 1);
        fuzz::require(levels.size() == 1 && levels[0].size() == spills.labels + 2, "the levels");
    } else {
        oneLine();
    }
    dem::TileFlood flood;
    if (dem::floodOf(file, "tile", flood, error)) {
        // Whatever the flood holds, the fill takes it or refuses it, never reads out of bounds.
        if (flood.rows * flood.cols <= (1 << 20)) {
            dem::HaloTile tile;
            tile.rows = flood.rows;
            tile.cols = flood.cols;
            tile.z.assign(static_cast<std::size_t>((tile.rows + 2) * (tile.cols + 2)), 0.0f);
            tile.codes.assign(tile.z.size(), dem::kDemLand);
            std::vector<float> out(flood.label.size());
            dem::fillTile(tile, flood, std::vector<float>(flood.labels + 2, 1.0f), out.data());
        }
    } else {
        oneLine();
    }
    dem::TileLows lows;
    if (dem::lowsOf(file, "tile", lows, error)) {
        const auto sea = dem::seaGroups({lows}, 1, 1);
        fuzz::require(sea.size() == 1 && sea[0].size() == lows.groups + 1, "the sea's groups");
    } else {
        oneLine();
    }
    dem::TileFlows flows;
    if (dem::flowsOf(file, "tile", flows, error)) {
        std::vector<std::vector<dem::FlowInflow>> inflows;
        // One tile is the whole grid: an exit would leave it, which is refused.
        if (!dem::flowInflows({flows}, 1, 1, inflows, error)) oneLine();
    } else {
        oneLine();
    }
    std::vector<dem::FlowInflow> inflows;
    if (!dem::inflowsOf(file, "tile", 100, inflows, error)) oneLine();
    dem::TileGroups groups;
    if (dem::groupsOf(file, "tile", groups, error)) {
        const auto layout = dem::TileLayout::even(groups.rows, groups.cols, 1, 1);
        fuzz::require(dem::joinedGroupCount({groups}, layout) == groups.groups, "the groups");
    } else {
        oneLine();
    }
    dem::FlatTile flats;
    if (dem::flatsOf(file, "tile", flats, error)) {
        // The flats as the one tile of a grid: a flat across its edge would leave the grid,
        // which is refused; otherwise its codes come out, read within the tile and its ring.
        const auto layout = dem::TileLayout::even(flats.rows, flats.cols, 1, 1);
        dem::FlatSteps steps;
        dem::FlatSpread kept;
        int rounds = 0;
        std::int64_t drained = 0;
        const bool stepped = dem::flatSteps(
            layout,
            [&](std::size_t, dem::FlatTile& f, std::string&) {
                f = flats;
                return true;
            },
            [&](std::size_t, const dem::FlatSteps& s, std::string&) {
                steps = s;
                return true;
            },
            [&](std::size_t, const dem::FlatSpread& s, std::string&) {
                kept = s;
                return true;
            },
            [&](std::size_t, dem::FlatSpread& s, std::string&) {
                s = kept;
                return true;
            },
            rounds, drained, error);
        if (!stepped) oneLine();
        if (stepped && flats.rows * flats.cols <= (1 << 20)) {
            flats.code.assign(static_cast<std::size_t>((flats.rows + 2) * (flats.cols + 2)),
                              dem::kFlatCell);
            dem::DirectionStats stats;
            const auto codes = dem::tileDirectionCodes(flats, steps, stats);
            fuzz::require(codes.size() == static_cast<std::size_t>(flats.rows * flats.cols),
                          "the codes");
        }
        dem::FlatSteps read;
        if (dem::stepsOf(file, "tile", flats, read, error)) {
            if (flats.rows * flats.cols <= (1 << 20)) {
                flats.code.assign(static_cast<std::size_t>((flats.rows + 2) * (flats.cols + 2)),
                                  dem::kFlatCell);
                dem::DirectionStats stats;
                dem::tileDirectionCodes(flats, read, stats);
            }
        } else {
            oneLine();
        }
    } else {
        oneLine();
    }
    return 0;
}
