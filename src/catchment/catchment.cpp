#include "catchment/catchment.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "catchment/catchment_layers.h"
#include "catchment/cut_writer.h"
#include "catchment/flow_codes.h"
#include "catchment/gauge_job.h"
#include "catchment/gauge_network.h"
#include "catchment/progress.h"
#include "catchment/report.h"
#include "catchment/snap.h"
#include "catchment/study_window.h"
#include "catchment/trace.h"
#include "catchment/workdir.h"
#include "driver/process.h"
#include "gis/cell_area.h"
#include "input/tile.h"
#include "input/tokenizer.h"
#include "network/cell.h"
#include "network/directions.h"
#include "network/parallel.h"
#include "output/file_writer.h"
#include "output/number_format.h"
#include "output/owned_folder.h"
#include "output/word_list.h"
#include "raster/dataset_names.h"
#include "raster/raster.h"

namespace topoprep::catchment {

using rasters::openRaster;
using rasters::Raster;
using rasters::RasterInfo;

using namespace gis;

namespace {

namespace fs = std::filesystem;

const char* const kRasterSuffixes[kTileCount] = {"_elv", "_dir", "_upa", "_upg"};
const char* const kRasterOptions[kTileCount] = {"--elv", "--dir", "--upa", "--upg"};

// A --tile given one of its rasters (PREFIX_elv.tif) instead of the prefix they share.
bool namesARaster(const std::string& prefix, std::string& stem) {
    for (const char* suffix : kRasterSuffixes)
        for (const char* extension : {".tif", ".vrt", ".asc"}) {
            const std::string name = std::string(suffix) + extension;
            if (prefix.size() > name.size() && prefix.ends_with(name)) {
                stem = prefix.substr(0, prefix.size() - name.size());
                return true;
            }
        }
    return false;
}

bool resolveRasterPaths(Dataset& job, const CatchmentOptions& options) {
    std::string stem;
    if (!options.tilePrefix.empty() && namesARaster(options.tilePrefix, stem))
        return job.fail("--tile takes the prefix the four rasters share: --tile " + stem +
                        ", not " + options.tilePrefix + ".");
    for (int role = 0; role < kTileCount; ++role) {
        std::string& path = job.paths[role];
        path = options.rasterPaths[role];
        if (!path.empty()) continue;
        const std::string stem = options.tilePrefix + kRasterSuffixes[role];
        std::vector<std::string> found;
        for (const char* extension : {".tif", ".vrt", ".asc"}) {
            std::error_code ec;
            if (fs::exists(stem + extension, ec)) found.push_back(stem + extension);
        }
        if (found.empty())
            return job.fail("No raster " + stem + ".tif, .vrt or .asc (name it with " +
                            kRasterOptions[role] + ").");
        if (found.size() > 1)
            return job.fail("More than one raster for " + stem + ": " + found[0] + " and " +
                            found[1] + " (name one with " + kRasterOptions[role] + ").");
        path = found[0];
    }
    // A dataset that topoprep-dem is replacing, or whose replacement was interrupted, may hold
    // rasters of two runs.
    for (int role = 0; role < kTileCount; ++role) {
        const std::string& path = job.paths[role];
        const std::string extension = fs::path(path).extension().string();
        const std::string suffix = kRasterSuffixes[role] + extension;
        if (!path.ends_with(suffix)) continue;
        const std::string marker =
            path.substr(0, path.size() - suffix.size()) + rasters::kUnfinishedSuffix;
        std::error_code ec;
        if (fs::exists(marker, ec))
            return job.fail(path + " is of a dataset that topoprep-dem has not finished writing (" +
                                marker + " stands): its rasters may be of two runs.",
                            {"  wait for the run that writes it to end, or run topoprep-dem "
                             "again (--force) where it was interrupted."});
    }
    return true;
}

bool sameValue(double a, double b, double cellsize) {
    return std::fabs(a - b) <= cellsize * 1e-6;
}

bool openRasters(Dataset& job) {
    for (int role = 0; role < kTileCount; ++role) {
        std::string error;
        if (!openRaster(job.paths[role], static_cast<TileRole>(role), job.rasters[role], error))
            return job.fail(error);
    }
    const TileHeader& first = job.rasters[kElevationTile].info.geometry;
    const std::string& firstPath = job.rasters[kElevationTile].path;
    for (const Raster& raster : job.rasters) {
        const RasterInfo& info = raster.info;
        const TileHeader& g = info.geometry;
        if (info.projected)
            return job.fail(raster.path +
                            ": the raster is in a projected coordinate system; it must be in "
                            "degrees (longitude, latitude): gdalwarp -t_srs EPSG:4326 makes "
                            "it so.");
        if (info.rotated)
            return job.fail(raster.path +
                            ": the raster is rotated; it must be north up, "
                            "as gdalwarp makes it.");
        if (info.southUp)
            return job.fail(raster.path +
                            ": the raster is stored south up; it must be north up, as "
                            "gdalwarp makes it.");
        if (g.ncols < 1 || g.nrows < 1)
            return job.fail(raster.path + ": the raster has " + intText(g.ncols) + " columns and " +
                            intText(g.nrows) + " rows; it needs at least one of each.");
        if (!(g.cellsize > 0) || !std::isfinite(g.cellsize))
            return job.fail(raster.path + ": cellsize " + exactText(g.cellsize) +
                            " is not a positive number of degrees.");
        if (std::fabs(info.cellHeight - g.cellsize) > g.cellsize * 1e-9)
            return job.fail(raster.path + ": its cells are not square (" + exactText(g.cellsize) +
                            " by " + exactText(info.cellHeight) + " degrees).");
        if (&raster == &job.rasters[kElevationTile]) continue;
        auto differs = [&](const std::string& what, const std::string& mine,
                           const std::string& theirs) {
            return job.fail(raster.path + ": " + what + " " + mine + " differs from " + firstPath +
                            " (" + theirs + ").");
        };
        if (g.ncols != first.ncols) return differs("ncols", intText(g.ncols), intText(first.ncols));
        if (g.nrows != first.nrows) return differs("nrows", intText(g.nrows), intText(first.nrows));
        if (!sameValue(g.cellsize, first.cellsize, first.cellsize))
            return differs("cellsize", exactText(g.cellsize), exactText(first.cellsize));
        if (!sameValue(g.xllcorner, first.xllcorner, first.cellsize))
            return differs("west edge", exactText(g.xllcorner), exactText(first.xllcorner));
        if (!sameValue(g.yllcorner, first.yllcorner, first.cellsize))
            return differs("south edge", exactText(g.yllcorner), exactText(first.yllcorner));
    }
    if (job.rasters[kElevationTile].info.centreKeywords)
        job.warnings.push_back(firstPath +
                               ": the header gives xllcenter or yllcenter; its value is taken as "
                               "the corner, as topoprep takes it, so the rasters lie half a cell "
                               "off.");
    if (!isOneArcSecond(first.cellsize))
        return job.fail(firstPath + ": cellsize " + exactText(first.cellsize) +
                            " degrees is not one arc-second (" + exactText(1.0 / 3600) + ").",
                        {"  topoprep counts one study-area row per arc-second, and a direction "
                         "raster cannot be resampled: make the dataset from the elevation",
                         "  with topoprep-dem " + firstPath +
                             " PREFIX, which warps it to one arc-second (docs/dem.md)."});
    // One coordinate system for all four, where they name one.
    const Raster* named = nullptr;
    for (const Raster& raster : job.rasters) {
        if (!raster.info.crs.present) continue;
        if (named == nullptr) {
            named = &raster;
            continue;
        }
        const CrsInfo& a = named->info.crs;
        const CrsInfo& b = raster.info.crs;
        if (a.epsg != b.epsg || (a.epsg == 0 && a.wkt != b.wkt))
            return job.fail(raster.path + ": its coordinate system " + crsText(b) +
                            " differs from " + named->path + "'s (" + crsText(a) + ").");
    }
    job.crs = named != nullptr ? named->info.crs : wgs84Crs();
    const char* const roleNames[kTileCount] = {"elevation", "directions", "upstream_area",
                                               "upstream_count"};
    for (const Raster& raster : job.rasters)
        if (raster.info.scaled())
            job.scaling.push_back({roleNames[raster.role], raster.info.scale, raster.info.offset});
    for (const Raster& raster : job.rasters) {
        for (const std::string& file : raster.files())
            addInputFile(job.inputs, file,
                         file == raster.path
                             ? "the input raster " + raster.path
                             : file + " (a source of the input raster " + raster.path + ")");
    }
    return true;
}

bool locateGauge(Job& job) {
    const Raster& elevation = job.data.rasters[kElevationTile];
    const TileHeader& g = elevation.info.geometry;
    const CellPos cell = cellOfPoint(g, job.gauge.lon, job.gauge.lat);
    if (!insideGrid(g, cell)) {
        std::vector<std::string> details;
        if (insideGrid(g, cellOfPoint(g, job.gauge.lat, job.gauge.lon)))
            details.push_back("  did you swap longitude and latitude? " + exactText(job.gauge.lat) +
                              " " + exactText(job.gauge.lon) +
                              " lies inside them (--gauge takes LON LAT).");
        return job.fail("The gauge " + exactText(job.gauge.lon) + " " + exactText(job.gauge.lat) +
                            " lies outside the rasters (longitude " + exactText(g.xllcorner) +
                            " to " + exactText(g.xllcorner + g.ncols * g.cellsize) + ", latitude " +
                            exactText(g.yllcorner) + " to " + exactText(elevation.north()) + ").",
                        std::move(details));
    }
    job.report.gaugeCell = cell;
    return true;
}

// The upstream area must be in km2: at the snapped cell it covers its upstream cells'
// area (the dataset's count of them, and the cells traced when they are all of them) to
// within a factor of 1.5.
bool checkAreaUnits(Job& job) {
    CatchmentReport& r = job.report;
    if (!r.upg || *r.upg <= 0) return true;
    const double cellArea =
        rowCellAreaKm2(job.data.rasters[kElevationTile].info.geometry, r.snapped.row);
    double ratio = r.upa / (static_cast<double>(*r.upg) * cellArea);
    if (r.cellsTraced == *r.upg) {
        const double tracedRatio = r.upa / r.areaKm2;
        if (std::fabs(std::log(tracedRatio)) > std::fabs(std::log(ratio))) ratio = tracedRatio;
    }
    if (ratio <= 1.5 && ratio >= 1 / 1.5) return true;
    const double perCell = r.upa / static_cast<double>(*r.upg);
    const std::string unit =
        std::fabs(perCell - 1) < 0.01 ? "it looks like a count of cells"
        : nearFactor(ratio, 1e6)      ? "it looks like square metres"
        : nearFactor(ratio, 100)
            ? "it looks like hectares"
            : "is it scaled by about " + floatText(ratio) + " without saying so?";
    const std::string what = "the upstream area is not in km2: at the snapped cell it is " +
                             floatText(r.upa) + " for " + intText(*r.upg) + " upstream cells of " +
                             floatText(cellArea) + " km2 each (ratio " + floatText(ratio) + "); " +
                             unit;
    if (job.options.allowUnits) {
        r.warnings.push_back(what + " (--allow-units).");
        return true;
    }
    return job.fail("The" + what.substr(3) + (unit.back() == '?' ? "" : "."),
                    {"  convert the upstream area raster to km2 or declare its scale, or go on "
                     "with --allow-units."});
}

// The traced cells' area on the WGS 84 ellipsoid: cells of a row share theirs.
double cellsAreaKm2(const Job& job) {
    const Catchment& c = job.catchment;
    const std::int64_t ncols = job.data.flow.ncols;
    std::vector<std::int64_t> perRow(static_cast<std::size_t>(c.maxRow - c.minRow + 1));
    for (std::int64_t index : c.cells)
        ++perRow[static_cast<std::size_t>(index / ncols - c.minRow)];
    double area = 0;
    for (std::size_t i = 0; i < perRow.size(); ++i)
        area += static_cast<double>(perRow[i]) *
                rowCellAreaKm2(job.data.rasters[kElevationTile].info.geometry,
                               c.minRow + static_cast<std::int64_t>(i));
    return area;
}

bool trace(Job& job) {
    try {
        job.catchment = traceCatchment(job.data.flow, job.report.snapped);
    } catch (const std::bad_alloc&) {
        return job.fail(cannotAllocate("the catchment"));
    }
    const Catchment& c = job.catchment;
    CatchmentReport& r = job.report;
    const TileHeader& g = job.data.rasters[kElevationTile].info.geometry;
    r.cellsTraced = static_cast<std::int64_t>(c.cells.size());
    r.minRow = c.minRow, r.maxRow = c.maxRow, r.minCol = c.minCol, r.maxCol = c.maxCol;
    r.areaKm2 = cellsAreaKm2(job);
    const double north = job.data.rasters[kElevationTile].north();
    r.boxWest = g.xllcorner + static_cast<double>(c.minCol) * g.cellsize;
    r.boxEast = g.xllcorner + static_cast<double>(c.maxCol + 1) * g.cellsize;
    r.boxNorth = north - static_cast<double>(c.minRow) * g.cellsize;
    r.boxSouth = north - static_cast<double>(c.maxRow + 1) * g.cellsize;
    if (c.onClosedLoop)
        r.warnings.push_back(
            "the snapped cell lies on a closed flow loop: topoprep gives its "
            "cells no river number.");
    return true;
}

// The study area bounded before any pass over it (a --margin of 100000 cells on a
// continent's mosaic would otherwise be read for minutes): topoprep takes at most
// 2147483647 cells, and its network (built here too, to check the gauge) takes
// kCellRecordBytes a cell, which must fit the memory this process may still have.
bool boundStudyArea(Job& job) {
    const TileHeader& g = job.data.rasters[kElevationTile].info.geometry;
    CellWindow w;
    bool clamped = false;
    widenedWindow(job.catchment, job.options.margin, g, true, w, clamped);
    const std::string size = intText(w.cols) + " x " + intText(w.rows) + " cells";
    const std::vector<std::string> smaller = {"  a smaller --margin (now " +
                                              intText(job.options.margin) +
                                              "), or a gauge further upstream."};
    if (static_cast<double>(w.rows) * static_cast<double>(w.cols) > 2147483647.0)
        return job.fail("The study area (the catchment's box and " + intText(job.options.margin) +
                            " cells around it) would be " + size +
                            ", more than the 2147483647 cells topoprep takes.",
                        smaller);
    const auto cells = static_cast<std::uint64_t>(w.rows) * static_cast<std::uint64_t>(w.cols);
    const std::uint64_t needed = cells * kCellRecordBytes;
    const MemoryRoom room = memoryRoom();
    if (needed > room.bytes) {
        std::vector<std::string> details = smaller;
        details.push_back("  or more memory for the process" +
                          (room.limit.empty() ? std::string(".") : " (" + room.limit + ")."));
        return job.fail("The study area of " + size + " needs " + intText(needed >> 20) +
                            " MiB for topoprep's flow network, more than the " +
                            intText(room.bytes >> 20) + " MiB this process may still have.",
                        std::move(details));
    }
    return true;
}

// A code that is none of topoprep's would stop topoprep, and ends the trace where it
// lies: refused first, inside the study area (cut at the rasters' edge), so that what
// follows is told of codes that are good.
bool checkCodes(Job& job) {
    const TileHeader& g = job.data.rasters[kElevationTile].info.geometry;
    CellWindow w;
    bool clamped = false;
    widenedWindow(job.catchment, job.options.margin, g, true, w, clamped);
    for (std::int64_t row = w.row0; row < w.row0 + w.rows; ++row) {
        for (std::int64_t col = w.col0; col < w.col0 + w.cols; ++col) {
            if (job.data.flow.at(row, col) != kFlowInvalid) continue;
            double value = 0;
            std::string error;
            if (!job.data.rasters[kDirectionTile].read(row, 1, col, 1, &value, error))
                return job.fail(error);
            return job.fail(job.data.rasters[kDirectionTile].path + ": direction " +
                            exactText(value) + " at row " + intText(row) + " col " + intText(col) +
                            " (inside the study area) is none of 1, 2, 4, 8, 16, 32, 64, 128, "
                            "0, -1 or no data.");
        }
    }
    return true;
}

// How many of the cells border a cell of no data, or (`offRaster`) the rasters' edge.
std::int64_t cellsBorderingNoData(FlowCodes& flow, const std::vector<std::int64_t>& cells,
                                  bool offRaster = false) {
    std::int64_t count = 0;
    for (std::int64_t index : cells) {
        const std::int64_t row = index / flow.ncols, col = index % flow.ncols;
        for (int k = 0; k < 8; ++k) {
            const std::int64_t r = row + kRowStep[k], c = col + kColStep[k];
            if (r < 0 || r >= flow.nrows || c < 0 || c >= flow.ncols) {
                if (!offRaster) continue;
            } else if (flow.at(r, c) != kFlowNoData) {
                continue;
            }
            ++count;
            break;
        }
    }
    return count;
}

// A catchment whose cells lie beside the DEM's edge or its no data may take flow from
// beyond them, which no dataset holds: its true area may be larger. The rasters' own edge
// and no data tell it for every dataset, whoever made it (sea is data: -1).
bool checkEdge(Job& job) {
    CatchmentReport& r = job.report;
    r.edgeCells = cellsBorderingNoData(job.data.flow, job.catchment.cells, true);
    if (r.edgeCells > 0)
        r.warnings.push_back("the catchment reaches the DEM's edge at " + intText(r.edgeCells) +
                             (r.edgeCells == 1 ? " cell" : " cells") +
                             ": its true area may be larger; extend the DEM.");
    return true;
}

// The dataset's upstream count against the cells traced, once the codes are known good.
bool checkCompleteness(Job& job) {
    CatchmentReport& r = job.report;
    if (!r.upg) return true;
    if (r.cellsTraced > *r.upg) {
        r.warnings.push_back(intText(r.cellsTraced) +
                             " cells traced, more than the dataset's "
                             "upstream cell count of " +
                             intText(*r.upg) + ": its directions and counts disagree.");
        return true;
    }
    if (r.cellsTraced == *r.upg) return true;
    const Catchment& c = job.catchment;
    const TileHeader& g = job.data.rasters[kElevationTile].info.geometry;
    std::vector<std::string> sides;
    if (c.minRow == 0) sides.push_back("north");
    if (c.maxRow == g.nrows - 1) sides.push_back("south");
    if (c.minCol == 0) sides.push_back("west");
    if (c.maxCol == g.ncols - 1) sides.push_back("east");
    const std::string missing = intText(*r.upg - r.cellsTraced);
    const std::string counts = intText(r.cellsTraced) + " cells traced, the dataset counts " +
                               intText(*r.upg) + " (" + missing + " missing)";
    const std::string where =
        sides.empty() ? "the traced cells touch no edge of the rasters: the dataset's directions "
                        "and counts disagree."
                      : "the traced cells touch the rasters' " + wordList(sides) + " edge" +
                            (sides.size() > 1 ? "s." : ".");
    if (job.options.allowIncomplete) {
        r.warnings.push_back("the catchment is incomplete: " + counts + "; " + where);
        return true;
    }
    // What ended the paths: the rasters' edge, cells of no data within them (a tile missing
    // from a mosaic), or neither, when the dataset is at odds with itself.
    const std::vector<std::string> join = {
        "  join the neighbouring tiles into a mosaic (gdalbuildvrt mosaic_dir.vrt "
        "tiles/*_dir.tif, likewise elv, upa, upg)",
        "  and name it with --tile or --elv/--dir/--upa/--upg; or go on with "
        "--allow-incomplete."};
    auto withJoin = [&](std::string first) {
        std::vector<std::string> details{std::move(first)};
        details.insert(details.end(), join.begin(), join.end());
        return details;
    };
    if (!sides.empty())
        return job.fail("The catchment runs off the rasters: " + counts + ".",
                        withJoin("  " + where));
    const std::int64_t bordering = cellsBorderingNoData(job.data.flow, c.cells);
    if (bordering > 0)
        return job.fail("The catchment runs into no data: " + counts + ".",
                        withJoin("  " + intText(bordering) +
                                 " traced cells border cells of no data inside the rasters (a "
                                 "tile missing from the mosaic?)."));
    return job.fail("The catchment is incomplete: " + counts + ".",
                    {"  the traced cells touch no edge of the rasters and no cell of no data: the "
                     "dataset's directions and counts disagree.",
                     "  check the direction and count rasters, or go on with --allow-incomplete."});
}

bool chooseStudyArea(Job& job) {
    CatchmentReport& r = job.report;
    const TileHeader& g = job.data.rasters[kElevationTile].info.geometry;
    bool clamped = false;
    r.margin = job.options.margin;
    if (!widenedWindow(job.catchment, r.margin, g, job.options.allowIncomplete, r.window, clamped))
        return job.fail("The study area (the catchment's box and " + intText(r.margin) +
                            " cells around it) leaves the rasters.",
                        {"  join the neighbouring tiles into a mosaic (gdalbuildvrt), or go on "
                         "with --allow-incomplete to cut it at the rasters' edge."});
    if (clamped)
        r.warnings.push_back(
            "the study area is cut at the rasters' edge: the margin there is "
            "less than " +
            intText(r.margin) + " cells.");
    const CellWindow& w = r.window;
    r.area = studyAreaOf(g, w);
    std::string error;
    if (!checkPlacement(r.area, g, w, error)) return job.fail(error);
    return true;
}

// The gauge must be the outlet of its catchment in topoprep's network: its flowAcc there
// is then the cells traced. The network is topoprep's own, built on the study area.
bool checkGaugeInNetwork(Job& job) {
    CatchmentReport& r = job.report;
    const CellWindow& w = r.window;
    Raster& elevation = job.data.rasters[kElevationTile];
    FlowCodes& flow = job.data.flow;
    const std::int64_t band = std::min(elevation.rowsPerRead(), w.rows);
    std::vector<double> zBand(static_cast<std::size_t>(band * w.cols));
    std::int64_t first = -1, count = 0;
    // Elevations from the raster; directions from the blocks of codes.
    const StudyAreaRows rows = [&](std::int32_t row, double* z, double* d, std::string& error) {
        if (first < 0 || row >= first + count) {
            first = row;
            count = std::min(band, w.rows - row);
            if (!elevation.read(w.row0 + row, count, w.col0, w.cols, zBand.data(), error))
                return false;
        }
        const auto at = static_cast<std::size_t>((row - first) * w.cols);
        std::copy_n(zBand.begin() + static_cast<std::ptrdiff_t>(at), w.cols, z);
        for (std::int64_t col = 0; col < w.cols; ++col) {
            const std::uint8_t code = flow.at(w.row0 + row, w.col0 + col);
            d[col] = code <= 8 ? kEsriCodeOfDown[code] : code == kFlowSea ? -1.0 : std::nan("");
        }
        return true;
    };
    GaugeInNetwork found;
    std::string error;
    if (!gaugeInNetwork(r.area, rows, {r.snapped.row - w.row0, r.snapped.col - w.col0}, found,
                        error))
        return job.fail(error);
    r.gaugeFlowAcc = found.flowAcc;
    const std::string instead = "topoprep would give the gauge a flowAcc of " +
                                intText(found.flowAcc) + " instead of the " +
                                intText(r.cellsTraced) + " cells traced";
    if (found.end != PathEnd::outlet) {
        const CellPos end{found.endCell.row + w.row0, found.endCell.col + w.col0};
        const auto [lon, lat] = centreOf(job, end);
        const std::string what = "below the gauge the flow ends at " +
                                 std::string(pathEndText(found.end)) + ", " + intText(found.steps) +
                                 (found.steps == 1 ? " cell" : " cells") + " downstream at row " +
                                 intText(end.row) + " col " + intText(end.col) + " (" +
                                 exactText(lon) + " " + exactText(lat) + "): " + instead;
        if (job.options.allowIncomplete) {
            r.warnings.push_back(what + " (--allow-incomplete).");
            return true;
        }
        return job.fail("B" + what.substr(1) + ".",
                        {"  topoprep counts only the cells whose flow reaches an outlet; mend the "
                         "directions below the gauge, or go on with --allow-incomplete."});
    }
    if (found.flowAcc < r.cellsTraced)
        r.warnings.push_back(intText(r.cellsTraced - found.flowAcc) +
                             " catchment cells drain to outlets that topoprep makes next to -1 "
                             "(sea) cells: " +
                             instead + ".");
    return true;
}

std::string clipAreaText(const StudyArea& area) {
    return intText(area.cols) + " " + intText(area.rows) + " " + exactText(area.lonSW) + " " +
           exactText(area.latSW) + "\n";
}

// Stages the next file of the working directory, fills it with `write` and finishes it.
template <class Write>
bool stageFile(Job& job, Write&& write) {
    std::string error;
    StagedFile* file = stageNext(job.workdir, error);
    if (file == nullptr) return job.fail(error);
    if (!write(file->writer, error)) return job.fail(error);
    std::string detail;
    if (!file->finish(error, &detail)) return job.fail(error, {"  " + detail});
    return true;
}

// The four cut rasters, each read and written whole by a thread of its own (each raster
// is a dataset of its own), beside them the mask and the catchment's outline made from
// it, then the files finished one after another in their order, so that the first failure
// told is the first in that order, as when they are written in turn.
bool writeCutRastersAndMask(Job& job, const TileHeader& cut) {
    const CatchmentReport& r = job.report;
    constexpr int kMaskPart = kTileCount;
    std::string errors[kTileCount + 1];
    bool written[kTileCount + 1] = {};
    StagedFile* files[kTileCount + 2] = {};  // the rasters, clipArea.dat and the mask
    for (StagedFile*& file : files) {
        file = stageNext(job.workdir, errors[0]);
        if (file == nullptr) return job.fail(errors[0]);
    }
    files[kTileCount]->writer.append(clipAreaText(r.area));
    forEachPart(kTileCount + 1, [&](int part) {
        try {
            if (part == kMaskPart) {
                const std::vector<std::uint8_t> mask =
                    windowMask(job.catchment.cells, job.data.flow.ncols, r.window);
                writeMask(mask, r.window, cut, files[kTileCount + 1]->writer);
                job.geometry.emplace(catchmentGeometry(
                    mask, r.window, job.data.rasters[kElevationTile].info.geometry, r));
                written[part] = true;
            } else {
                written[part] = writeCutRaster(job.data.rasters[part], r.window, cut,
                                               files[part]->writer, errors[part]);
            }
        } catch (const std::bad_alloc&) {
            errors[part] = part == kMaskPart ? cannotAllocate("the catchment's mask")
                                             : cannotAllocate("the cut rasters");
        }
    });
    for (int file = 0; file < kTileCount + 2; ++file) {
        const int part = file < kTileCount ? file : file == kTileCount + 1 ? kMaskPart : -1;
        if (part >= 0 && !written[part]) return job.fail(errors[part]);
        std::string error, detail;
        if (!files[file]->finish(error, &detail)) return job.fail(error, {"  " + detail});
    }
    return true;
}

// The .prj of each cut raster and of the mask, so that GIS programs place them.
template <class Write>
bool stageCrsFiles(Job& job, const Write& write) {
    for (int file = 0; file < kTileCount + 1; ++file)
        if (!stageFile(job, write)) return false;
    return true;
}

bool writeWorkdir(Job& job) {
    CatchmentReport& r = job.report;
    const TileHeader cut = cutGeometry(job.data.rasters[kElevationTile].info.geometry, r.window);
    auto text = [](std::string content) {
        return [content = std::move(content)](FileWriter& file, std::string&) {
            file.append(content);
            return true;
        };
    };
    if (!writeCutRastersAndMask(job, cut) || !stageCrsFiles(job, text(r.crs.esriWkt + "\n")))
        return false;
    const CatchmentGeometry& geometry = *job.geometry;
    std::string error;
    std::string path;
    StagedFile* gpkg = stageNextByPath(job.workdir, path, error);
    if (gpkg == nullptr) return job.fail(error);
    if (!writeGeoPackage(path, gpkg->finalPath, r.crs.wkt,
                         catchmentLayers(job.gauge.id, r, geometry), error))
        return job.fail(error);
    std::string detail;
    if (!gpkg->finishByPath(error, &detail)) return job.fail(error, {"  " + detail});
    if (!stageFile(job, text(catchmentGeoJson(job.gauge.id, r, geometry))) ||
        !stageFile(job, text(catchmentJson(r))))
        return false;
    // A finished earlier preparation of these very files stays as it is, times included;
    // one of other files is replaced only when asked.
    if (job.workdir.content == WorkdirContent::complete) {
        if (matchesEarlier(job.workdir)) {
            abandonWorkdir(job.workdir);
            job.unchanged = r.unchanged = true;
            return true;
        }
        if (!job.options.force) {
            job.refusal = WorkdirRefusal::differs;
            return job.fail(job.workdir.path +
                            " holds an earlier preparation whose files differ from this run's "
                            "(--force replaces them).");
        }
    }
    if (!putInPlace(job.workdir, error)) return job.fail(error);
    r.replacedUnfinished = job.workdir.content == WorkdirContent::incomplete;
    return true;
}

PreparationRequest requestOf(const Job& job) {
    PreparationRequest q;
    q.lon = job.gauge.lon;
    q.lat = job.gauge.lat;
    q.area = job.gauge.snap.area;
    q.radius = job.gauge.snap.radius;
    q.minArea = job.gauge.snap.minArea;
    q.areaTolerance = job.gauge.snap.areaTolerance;
    q.positionError = job.gauge.snap.positionError;
    q.areaError = job.gauge.snap.areaError;
    q.minConfidence = job.gauge.snap.minConfidence;
    q.acceptAmbiguous = job.gauge.snap.acceptAmbiguous;
    q.noSnap = job.gauge.snap.noSnap;
    q.margin = job.options.margin;
    q.allowIncomplete = job.options.allowIncomplete;
    q.allowUnits = job.options.allowUnits;
    const TileHeader& g = job.data.rasters[kElevationTile].info.geometry;
    q.ncols = g.ncols;
    q.nrows = g.nrows;
    q.xllcorner = g.xllcorner;
    q.yllcorner = g.yllcorner;
    q.cellsize = g.cellsize;
    return q;
}

// The directions, read block by block from the first gauge on.
void ensureFlowCodes(Dataset& data) {
    if (data.flow.isOpen()) return;
    data.flow.open(data.rasters[kDirectionTile], kDefaultFlowCacheBytes);
    if (data.progress.shown())
        data.flow.onRead = [&progress = data.progress](std::int64_t blocks, std::int64_t cells) {
            progress.reading(blocks, cells);
        };
}

// One gauge from its working directory's check to the files written. A failure of the
// dataset itself (its directions cannot be read) sets `fatal`.
bool runGaugeSteps(Job& job, bool& fatal) {
    job.report.lon = job.gauge.lon;
    job.report.lat = job.gauge.lat;
    job.report.workdir = job.gauge.workdir;
    job.report.warnings = job.data.warnings;
    job.report.scaling = job.data.scaling;
    job.report.crs = job.data.crs;
    job.report.request = requestOf(job);
    std::string error;
    if (!openWorkdir(job.workdir, job.gauge.workdir, job.gauge.parent, job.gauge.name, error,
                     job.refusal))
        return job.fail(error);
    if (!checkWorkdir(job.workdir, job.options.force, job.data.inputs, error, job.refusal))
        return job.fail(error);
    if (!locateGauge(job)) return false;
    job.data.progress.startRead();
    ensureFlowCodes(job.data);
    // A direction block that cannot be read fails the dataset, whatever the step made of
    // the no data it read instead.
    FlowCodes& flow = job.data.flow;
    auto step = [&](bool (*work)(Job&)) {
        const bool ok = work(job);
        if (!flow.failed()) return ok;
        fatal = true;
        job.fail(flow.error);
        return false;
    };
    if (!step(chooseGaugeCell)) return false;
    job.reached = Reached::snapped;
    if (!step(trace)) return false;
    job.reached = Reached::traced;
    if (!boundStudyArea(job) || !step(checkCodes) || !step(checkCompleteness) || !step(checkEdge))
        return false;
    if (!chooseStudyArea(job) || !step(checkGaugeInNetwork)) return false;
    if (!checkAreaUnits(job)) return false;
    job.reached = Reached::placed;
    if (!writeWorkdir(job)) return false;
    job.reached = Reached::written;
    return true;
}

int runSingle(const CatchmentOptions& options, std::FILE* out, std::FILE* err) {
    Dataset data;
    if (!openDataset(data, options)) {
        printFailure(data.failure, err);
        return 1;
    }
    const GaugeRequest gauge =
        gaugeRequestOf(options, options.lon, options.lat, options.lonStep, options.latStep,
                       options.snap.area, std::nullopt, options.workdir);
    Job job{options, gauge, data};
    bool fatal = false;
    data.progress.attach(err);
    const bool ok = runGauge(job, fatal);
    data.progress.clear();
    if (!ok) {
        printFailure(job.failure, err);
        return 1;
    }
    const std::string summary = summaryText(job.report);
    std::fwrite(summary.data(), 1, summary.size(), out);
    return 0;
}

}  // namespace

// The centre of a raster cell, degrees.
std::pair<double, double> centreOf(const Job& job, CellPos cell) {
    const Raster& elevation = job.data.rasters[kElevationTile];
    const TileHeader& g = elevation.info.geometry;
    return {g.xllcorner + (static_cast<double>(cell.col) + 0.5) * g.cellsize,
            elevation.north() - (static_cast<double>(cell.row) + 0.5) * g.cellsize};
}

double metresFromGauge(const Job& job, CellPos cell) {
    const double cellsize = job.data.rasters[kElevationTile].info.geometry.cellsize;
    return metresOf(static_cast<double>(cell.row - job.report.gaugeCell.row),
                    static_cast<double>(cell.col - job.report.gaugeCell.col), cellsize,
                    job.gauge.lat);
}

void printFailure(const Failure& failure, std::FILE* err) {
    std::fprintf(err, "%s\n", failure.message.c_str());
    for (const std::string& line : failure.details)
        std::fprintf(err, "%s\n", line.c_str());
}

// The steps, with what a failure leaves cleaned up: staged files and the folders the run
// made. A run out of memory fails like any other.
bool runGauge(Job& job, bool& fatal) {
    bool ok = false;
    try {
        ok = runGaugeSteps(job, fatal);
    } catch (const std::bad_alloc&) {
        ok = job.fail(cannotAllocate("the gauge's catchment and study area"));
    }
    if (!ok) abandonWorkdir(job.workdir);
    return ok;
}

bool openDataset(Dataset& data, const CatchmentOptions& options) {
    return resolveRasterPaths(data, options) && openRasters(data);
}

GaugeRequest gaugeRequestOf(const CatchmentOptions& options, double lon, double lat, double lonStep,
                            double latStep, std::optional<double> area,
                            std::optional<double> areaError, const std::string& workdir) {
    GaugeRequest gauge;
    gauge.lon = lon;
    gauge.lat = lat;
    gauge.lonStep = lonStep;
    gauge.latStep = latStep;
    gauge.snap = options.snap;
    gauge.snap.area = area;
    if (areaError) gauge.snap.areaError = areaError;
    gauge.snap.radius = options.radius.value_or(area ? 30 : 10);
    gauge.workdir = workdir;
    return gauge;
}

int runCatchment(const CatchmentOptions& options, std::FILE* out, std::FILE* err) {
    return options.gaugesPath.empty() ? runSingle(options, out, err) : runBatch(options, out, err);
}

}  // namespace topoprep::catchment
