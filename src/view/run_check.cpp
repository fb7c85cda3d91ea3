/*
 * Decides whether the files in a directory can be taken as the result of one finished run, from
 * their sizes and modification times and without reading the grids' values. checkFinishedRun first
 * rules out an unfinished catchment preparation, then reads the study area that checkSize compares
 * the files with. Only when the sizes fit does it compare times, with output/riverNumList.dat as
 * the reference: no result and no input may be newer. The first check that fails fills the error
 * and ends the work.
 */
#include "view/run_check.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "input/study_area.h"
#include "input/tile.h"
#include "output/console.h"
#include "output/number_format.h"

namespace topoprep::view {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRunAgain = "run topoprep again";

std::string sizeText(std::int64_t cols, std::int64_t rows) {
    return intText(cols) + " x " + intText(rows) + " cells";
}

// Opening and parsing share one message. If the file does not open, the reason is still empty and
// the parentheses are left out.
bool readArea(const std::string& dir, StudyArea& area, std::string& error) {
    const std::string path = dir + "clipArea.dat";
    const QuietConsole quiet;
    TokenReader file;
    std::string reason;
    const bool ok = file.open(path.c_str()) && readStudyArea(file, quiet.console, area, reason);
    if (ok) return true;
    error = path + " cannot be read" + (reason.empty() ? "" : " (" + reason + ")") +
            ": topoprep-view works in the directory of a topoprep run.";
    return false;
}

// The size a file holds: a grid's header, or a raw raster's byte count.
bool checkSize(const std::string& dir, const std::string& relative, bool binary,
               const StudyArea& area, std::string& error) {
    const std::string path = dir + relative;
    const std::string expected = sizeText(area.cols, area.rows);
    // A raw raster is checked by its byte count, at 4 bytes per cell: 200 x 100 cells need 80000
    // bytes. The product is formed in 64 bits because 40000 x 40000 cells already need 6400000000.
    if (binary) {
        std::error_code ec;
        const auto bytes = fs::file_size(path, ec);
        const auto wanted = static_cast<std::uintmax_t>(std::int64_t{area.cols} * area.rows * 4);
        if (!ec && bytes == wanted) return true;
        error = path + " holds " + intText(static_cast<std::int64_t>(bytes)) + " bytes, not the " +
                intText(static_cast<std::int64_t>(wanted)) + " of the study area of " + expected +
                " in clipArea.dat: " + kRunAgain + ".";
        return false;
    }
    // For a text grid the header is enough: its column and row counts must both match, and the
    // values are not read here.
    TokenReader file;
    TileHeader header;
    if (!file.open(path.c_str())) {
        error = path + " cannot be read: run topoprep in this directory first.";
        return false;
    }
    if (!readGridHeader(file, path.c_str(), header, error)) return false;
    if (header.ncols == area.cols && header.nrows == area.rows) return true;
    error = path + " is a grid of " + sizeText(header.ncols, header.nrows) +
            ", but the study area in clipArea.dat is " + expected +
            ": it is not from a run on this study area; " + kRunAgain + ".";
    return false;
}

}  // namespace

bool checkFinishedRun(const std::string& dir, bool withVrt, bool withVector, StudyArea& area,
                      std::string& error) {
    // topoprep-catchment writes catchment.json last: its other files without it are a
    // preparation cut short, whose inputs may be of two runs.
    std::error_code ec;
    // Any one of these files shows that a preparation was begun. A directory with none of them is
    // an ordinary run and passes on. The calls with ec report a failure as false instead of
    // throwing.
    const bool prepared = fs::exists(dir + "catchment.asc", ec) ||
                          fs::exists(dir + ".catchment.json.tmp", ec) ||
                          fs::exists(dir + ".catchment.asc.tmp", ec);
    if (prepared && !fs::exists(dir + "catchment.json", ec)) {
        error = dir +
                "catchment.json is missing: the preparation by topoprep-catchment did not "
                "finish; run topoprep-catchment again.";
        return false;
    }
    if (!readArea(dir, area, error)) return false;
    // Tested before the files, so that checkSize works with positive counts and an empty area gets
    // its own message.
    if (area.rows <= 0 || area.cols <= 0) {
        error = dir + "clipArea.dat: the study area is empty (" + sizeText(area.cols, area.rows) +
                "): there is nothing to draw.";
        return false;
    }
    // What is read, in the order it is read, then what the VRT files describe.
    std::vector<std::pair<std::string, bool>> files = {{"output/arcgis/modDem.asc", false},
                                                       {"output/arcgis/flowAcc.asc", false},
                                                       {"output/arcgis/riverNum.asc", false}};
    if (withVector) files.emplace_back("output/arcgis/flowDir.asc", false);
    // The lists of a run's files may name a grid that is already in the vector, so the search
    // keeps it from being checked twice.
    if (withVrt) {
        for (const RunFile& grid : runAsciiGrids())
            if (std::find(files.begin(), files.end(),
                          std::pair<std::string, bool>(grid.path, false)) == files.end())
                files.emplace_back(grid.path, false);
        for (const RunFile& raster : runBinaryRasters())
            files.emplace_back(raster.path, true);
    }
    // The order of the vector decides which file is named when several do not fit.
    for (const auto& [relative, binary] : files)
        if (!checkSize(dir, relative, binary, area, error)) return false;

    const std::string list = dir + "output/riverNumList.dat";
    // This time is the reference for both loops below. A missing list sets ec, which is taken as a
    // run that did not finish.
    const fs::file_time_type written = fs::last_write_time(list, ec);
    if (ec) {
        error = list + " cannot be read: the last run did not finish; " + kRunAgain + ".";
        return false;
    }
    for (const auto& [relative, binary] : files) {
        const fs::file_time_type time = fs::last_write_time(dir + relative, ec);
        // An equal time passes, since files written in quick succession can carry the same one;
        // only a strictly newer file counts. A file whose time cannot be read is passed over.
        if (ec || time <= written) continue;
        error = dir + relative + " is newer than " + list +
                ", which a run writes last: a later run did not finish; " + kRunAgain + ".";
        return false;
    }
    std::vector<std::string> inputs = {dir + "clipArea.dat"};
    for (const char* tile : kTilePaths)
        inputs.push_back(dir + (tile + 2));  // without the tile path's "./"
    // The same comparison for what a run reads: an input changed after the list was written means
    // that the results describe an earlier state of it.
    for (const std::string& input : inputs) {
        const fs::file_time_type time = fs::last_write_time(input, ec);
        if (ec || time <= written) continue;
        error = list + " is older than " + input +
                ": the results are not from the present study area and tile; " + kRunAgain + ".";
        return false;
    }
    return true;
}

}  // namespace topoprep::view
