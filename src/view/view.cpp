#include "view/view.h"

#include <fcntl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "input/study_area.h"
#include "input/tile.h"
#include "input/tokenizer.h"
#include "input/whole_file.h"
#include "network/directions.h"
#include "network/parallel.h"
#include "output/file_writer.h"
#include "output/number_format.h"
#include "output/owned_folder.h"
#include "view/picture.h"
#include "view/png_file.h"
#include "view/result_grid.h"
#include "view/river_lines.h"
#include "view/run_check.h"
#include "view/vrt.h"
#ifdef TOPOPREP_VIEW_VECTOR
#include "view/river_layers.h"
#endif

namespace topoprep::view {

namespace {

struct Grids {
    ElevationBlocks elevation;
    AccumulationBlocks flowAcc;
    RiverNumberBlocks riverNum;
    std::vector<Outlet> outlets;
    // Whole, for the vector rivers only.
    bool whole = false;
    Raster<std::int32_t> wholeFlowAcc, wholeRiverNum;
    Raster<std::uint8_t> down;  // flowDir.asc's codes as neighbour indices, 0 for none
};

// A picture encoded as PNG, with its legend line, or the reason it could not be.
struct EncodedPicture {
    std::vector<std::uint8_t> png;
    std::string legend;
    std::string error;
    bool ok = false;

    void encode(const Picture& picture) { ok = encodePng(picture, png, error); }
};

// Reads one result grid into its blocks as the rows arrive, and into `whole` when given.
template <class Value, class Blocks>
bool readInto(const std::string& path, Blocks& blocks, std::string& error,
              Raster<Value>* whole = nullptr) {
    return readResultRows(
        path,
        [&](const TileHeader& header) {
            blocks.start(header);
            if (whole != nullptr)
                sizeUntouched(*whole,
                              static_cast<std::size_t>(std::int64_t{header.nrows} * header.ncols));
        },
        std::function<void(std::int32_t, const Value*)>([&](std::int32_t row, const Value* values) {
            blocks.row(row, values);
            if (whole != nullptr)
                std::copy(values, values + blocks.header.ncols,
                          whole->data() + std::int64_t{row} * blocks.header.ncols);
        }),
        error);
}

// flowDir.asc as neighbour indices (a code that is no direction: none).
bool readDirections(const std::string& path, Raster<std::uint8_t>& down, std::string& error) {
    std::int32_t cols = 0;
    return readResultRows(
        path,
        [&](const TileHeader& header) {
            cols = header.ncols;
            sizeUntouched(down,
                          static_cast<std::size_t>(std::int64_t{header.nrows} * header.ncols));
        },
        std::function<void(std::int32_t, const std::int32_t*)>(
            [&](std::int32_t row, const std::int32_t* codes) {
                std::uint8_t* out = down.data() + std::int64_t{row} * cols;
                for (std::int32_t c = 0; c < cols; ++c) {
                    std::int32_t d = 0;
                    out[c] = downOfEsriCode(codes[c], d) && isNeighborIndex(d)
                                 ? static_cast<std::uint8_t>(d)
                                 : 0;
                }
            }),
        error);
}

// Reads the three grids and the outlet list, the elevations on one thread and the rest on
// another (about equal work: floats take longer to parse); the first failure in file
// order is reported. Their sizes have been checked against the study area already.
bool readGrids(const std::string& dir, Grids& grids, std::string& error) {
    const std::string arcgis = dir + "output/arcgis/";
    std::string errors[5];
    bool ok[5] = {false, false, false, false, true};
    forEachPart(2, [&](int part) {
        // The whole grids of the vector rivers are the large allocations here.
        try {
            if (part == 0) {
                ok[0] = readInto<float>(arcgis + "modDem.asc", grids.elevation, errors[0]);
                if (ok[0] && grids.whole)
                    ok[4] = readDirections(arcgis + "flowDir.asc", grids.down, errors[4]);
                return;
            }
            ok[1] = readInto<std::int32_t>(arcgis + "flowAcc.asc", grids.flowAcc, errors[1],
                                           grids.whole ? &grids.wholeFlowAcc : nullptr);
            ok[2] =
                ok[1] && readInto<std::int32_t>(arcgis + "riverNum.asc", grids.riverNum, errors[2],
                                                grids.whole ? &grids.wholeRiverNum : nullptr);
            ok[3] = ok[2] && readOutlets(dir + "output/riverNumList.dat", grids.riverNum.shape.rows,
                                         grids.outlets, errors[3]);
        } catch (const std::bad_alloc&) {
            const int failed = part == 0 ? (ok[0] ? 4 : 0) : (ok[1] ? 2 : 1);
            ok[failed] = false;
            errors[failed] = dir + "output/arcgis: the grids do not fit in memory for --vector.";
        }
    });
    // The first failure in the order of the files: modDem, flowAcc, riverNum, the outlet
    // list, flowDir.
    for (int i = 0; i < 5; ++i) {
        if (!ok[i]) {
            error = errors[i];
            return false;
        }
    }
    // Colours are chosen per river number: a number beyond the run's outlets would size
    // them by a value read from a file, and says that the files come from different runs.
    const auto outletCount = static_cast<std::int64_t>(grids.outlets.size());
    if (grids.riverNum.largest > outletCount) {
        error = arcgis + "riverNum.asc holds river number " + intText(grids.riverNum.largest) +
                ", but " + dir + "output/riverNumList.dat lists " + intText(outletCount) +
                " outlets: the files are not from one run; run topoprep again.";
        return false;
    }
    return true;
}

// The VRT files of every raster of the run, placed at the window's exact corner.
bool writeVrtFiles(const VrtGeoreference& place, const TileHeader& grid,
                   const OwnedFolder& quicklook, const OwnedFolder& quicklookArcgis,
                   const Console& console, std::string& error, std::string& detail) {
    auto nodataOf = [&grid](const RunFile& raster) -> std::optional<double> {
        switch (raster.nodata) {
            case RunNodata::tile:
                return static_cast<double>(grid.nodata);
            case RunNodata::literal:
                return -9999.0;
            case RunNodata::none:
                break;
        }
        return std::nullopt;
    };
    for (const RunFile& raster : runBinaryRasters()) {
        const std::string name = raster.name;
        if (!writeOwnedFile(quicklook, name + ".vrt",
                            vrtText(place.geo, name + ".bin", raster.isFloat,
                                    nodataOf(raster).value_or(-9999.0)),
                            error, &detail))
            return false;
        console.line(name + ".vrt: " + raster.path + " for GDAL and QGIS");
    }
    for (const RunFile& raster : runAsciiGrids()) {
        const std::string name = raster.name;
        if (!writeOwnedFile(quicklookArcgis, name + ".vrt",
                            asciiVrtText(place.geo, "../../arcgis/" + name + ".asc", raster.isFloat,
                                         nodataOf(raster)),
                            error, &detail))
            return false;
        console.line("arcgis/" + name + ".vrt: " + raster.path + " for GDAL and QGIS");
    }
    return true;
}

// Where the VRT files and rivers.gpkg (`what`, "The VRT files" say) put the study area.
void placementLine(const VrtGeoreference& place, const std::string& what, bool plural,
                   const Console& console) {
    if (place.exact)
        console.line(what + (plural ? " place" : " places") +
                     " the study area at the window's exact corner, " +
                     exactText(place.geo.xllcorner) + " " + exactText(place.geo.yllcorner) +
                     " (south-west), from the tile's header and clipArea.dat.");
    else
        console.line(what + (plural ? " place" : " places") +
                     " the study area at clipArea.dat's corner, " + exactText(place.geo.xllcorner) +
                     " " + exactText(place.geo.yllcorner) + ", with cellsize " +
                     exactText(place.geo.cellsize) +
                     " from the grids' header, because the tile's header cannot be used (" +
                     place.note + "): " + (plural ? "they" : "it") + " may lie up to a cell off.");
}

#ifdef TOPOPREP_VIEW_VECTOR
// rivers.gpkg, made from the whole grids while the pictures are (its file is written on one
// core, the pictures use all); finished, committed and told after them, as it was made
// after them, so that a failure names the same file and a failed run leaves no rivers.gpkg.
struct Rivers {
    bool ok = false;
    std::string error;
    std::vector<std::string> legend;
    StagedFile staged;
};

void makeRivers(const std::string& dir, const ViewOptions& options, const Grids& grids,
                const VrtGeoreference& place, const OwnedFolder& quicklook, Rivers& rivers) {
    RiverFile file;
    file.grids.rows = grids.flowAcc.header.nrows;
    file.grids.cols = grids.flowAcc.header.ncols;
    file.grids.down = grids.down.data();
    file.grids.flowAcc = grids.wholeFlowAcc.data();
    file.grids.riverNum = grids.wholeRiverNum.data();
    file.outlets = &grids.outlets;
    file.place = place.geo;
    file.minCells = options.minCells;
    try {
        // The coordinate system of the tile's .prj, as GDAL names it beside an ESRI grid.
        std::string tile = kTilePaths[kElevationTile] + 2;
        tile = tile.substr(0, tile.rfind('.')) + ".prj";
        file.prjPath = dir + tile;
        file.prjFound = readWholeFile(AT_FDCWD, file.prjPath.c_str(), 0, std::size_t{1} << 20,
                                      file.prjText) == WholeFile::ok;
        rivers.ok = writeRiverFile(file, quicklook, rivers.staged, rivers.legend, rivers.error);
    } catch (const std::bad_alloc&) {
        rivers.ok = false;
        rivers.error = quicklook.pathOf(kRiverFileName) + " cannot be made: not enough memory.";
    }
}
#endif

// A topoprep-catchment working directory's catchment: its mask in blocks and the gauge's
// cell (study-area row and column, from catchment.json's gauge_in_outputs).
struct Catchment {
    bool present = false;
    AccumulationBlocks mask;  // of catchment.asc
    std::int32_t row = 0, col = 0;
};

// The value of `"key": N` after `from` in the text, or -1.
std::int64_t jsonInteger(const std::string& text, std::size_t from, const std::string& key) {
    const std::size_t at = text.find("\"" + key + "\": ", from);
    if (at == std::string::npos) return -1;
    std::int32_t value = -1;
    std::size_t end = at + key.size() + 4;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    if (parseInt32(std::string_view(text).substr(at + key.size() + 4, end - at - key.size() - 4),
                   value) != ParseStatus::ok)
        return -1;
    return value;
}

bool readCatchment(const std::string& dir, const StudyArea& area, Catchment& catchment,
                   std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(dir + "catchment.json", ec) ||
        !std::filesystem::exists(dir + "catchment.asc", ec))
        return true;
    std::string json;
    if (readWholeFile(AT_FDCWD, (dir + "catchment.json").c_str(), 0, std::size_t{1} << 20, json) !=
        WholeFile::ok) {
        error = dir +
                "catchment.json cannot be read as topoprep-catchment writes it: run "
                "topoprep-catchment again with --force.";
        return false;
    }
    const std::size_t place = json.find("\"gauge_in_outputs\"");
    const std::int64_t row = place == std::string::npos ? -1 : jsonInteger(json, place, "row");
    const std::int64_t col = place == std::string::npos ? -1 : jsonInteger(json, place, "col");
    if (row < 0 || col < 0 || row >= area.rows || col >= area.cols) {
        error = dir +
                "catchment.json does not place the gauge in the study area of clipArea.dat: "
                "the files are not from one preparation; run topoprep-catchment again with "
                "--force.";
        return false;
    }
    if (!readInto<std::int32_t>(dir + "catchment.asc", catchment.mask, error)) return false;
    if (catchment.mask.header.nrows != area.rows || catchment.mask.header.ncols != area.cols) {
        error = dir + "catchment.asc is a grid of " + intText(catchment.mask.header.ncols) + " x " +
                intText(catchment.mask.header.nrows) +
                " cells, the study area of "
                "clipArea.dat " +
                intText(area.cols) + " x " + intText(area.rows) +
                ": the files are not from one preparation; run topoprep-catchment again with "
                "--force.";
        return false;
    }
    catchment.present = true;
    catchment.row = static_cast<std::int32_t>(row);
    catchment.col = static_cast<std::int32_t>(col);
    return true;
}

// The folders the pictures and VRT files go to, each reached without a link (the run's
// directory itself excepted), and no link where a file of theirs is to go: all checked
// before anything is written.
struct Folders {
    OwnedFolder root, output, quicklook, quicklookArcgis;
};

bool openQuicklook(const std::string& dir, bool withVrt, [[maybe_unused]] bool withVector,
                   Folders& f, std::string& error) {
    std::vector<std::string> created;
    bool made = false;
    if ((!f.root.isOpen() && !openNamedFolder(dir, false, f.root, created, error)) ||
        !openSubfolder(f.root, "output", true, f.output, made, error) ||
        !openSubfolder(f.output, "quicklook", true, f.quicklook, made, error) ||
        (withVrt && !openSubfolder(f.quicklook, "arcgis", true, f.quicklookArcgis, made, error)))
        return false;
    f.quicklook.path = dir + "output/quicklook";
    f.quicklookArcgis.path = dir + "output/quicklook/arcgis";
    for (const char* name : kPictureNames)
        if (!refuseLink(f.quicklook, name, error)) return false;
#ifdef TOPOPREP_VIEW_VECTOR
    if (withVector && !refuseLink(f.quicklook, kRiverFileName, error)) return false;
#endif
    if (!withVrt) return true;
    for (const RunFile& raster : runBinaryRasters())
        if (!refuseLink(f.quicklook, std::string(raster.name) + ".vrt", error)) return false;
    for (const RunFile& grid : runAsciiGrids())
        if (!refuseLink(f.quicklookArcgis, std::string(grid.name) + ".vrt", error)) return false;
    return true;
}

}  // namespace

bool vectorBuiltIn() {
#ifdef TOPOPREP_VIEW_VECTOR
    return true;
#else
    return false;
#endif
}

int runView(const ViewOptions& options, const Console& console, std::FILE* errors) {
    const std::string dir = options.directory.empty() ? "./" : options.directory + "/";
    std::string error, detail;
    // Failures on standard error, where the legend lines are not.
    auto fail = [&]() {
        console.flush();
        std::fprintf(errors, "%s\n", error.c_str());
        if (!detail.empty()) std::fprintf(errors, "  %s\n", detail.c_str());
        return 1;
    };
    // The run's folder is ours alone from its first read to the last file: no topoprep or
    // topoprep-catchment rewrites what is read, no second topoprep-view writes beside us. A
    // folder that cannot be opened is told by the checks below.
    Folders folders;
    std::vector<std::string> created;
    if (openNamedFolder(dir, false, folders.root, created, error) &&
        !holdFolder(folders.root,
                    options.directory.empty() ? "The working directory" : options.directory, error))
        return fail();
    StudyArea area;
    if (!checkFinishedRun(dir, options.writeVrt, options.writeVector, area, error)) return fail();
    Grids grids;
    grids.whole = options.writeVector;
    if (!readGrids(dir, grids, error)) return fail();

    const std::string quicklook = dir + "output/quicklook/";
    if (!openQuicklook(dir, options.writeVrt, options.writeVector, folders, error)) return fail();
    const VrtGeoreference place = options.writeVrt || options.writeVector
                                      ? vrtGeoreference(dir, area, grids.flowAcc.header)
                                      : VrtGeoreference{};
#ifdef TOPOPREP_VIEW_VECTOR
    Rivers rivers;
    // Joined when it goes out of scope, before what it reads: on every return.
    std::jthread riverMaker;
    if (options.writeVector) {
        try {
            riverMaker = std::jthread(
                [&] { makeRivers(dir, options, grids, place, folders.quicklook, rivers); });
        } catch (const std::system_error&) {
            // No thread to be had: made before the pictures instead.
            makeRivers(dir, options, grids, place, folders.quicklook, rivers);
        }
    }
#endif
    // The three pictures made and encoded side by side; then written and reported in their
    // order (the first failure in that order is the one told).
    const Relief relief = grids.elevation.takeRelief(options.threads);
    EncodedPicture pictures[3];
    Catchment catchment;
    if (!readCatchment(dir, area, catchment, error)) return fail();
    const std::vector<std::size_t> marks =
        catchment.present ? catchmentMarks(catchment.mask, catchment.row, catchment.col)
                          : std::vector<std::size_t>{};
    forEachPart(3, [&](int part) {
        EncodedPicture& encoded = pictures[part];
        Picture picture = part == 0   ? riversPicture(grids.flowAcc, relief, encoded.legend)
                          : part == 1 ? basinsPicture(grids.riverNum, grids.outlets, encoded.legend)
                                      : terrainPicture(relief, encoded.legend);
        if (catchment.present) {
            for (std::size_t pixel : marks)
                picture.set(pixel, kCatchmentMark);
            encoded.legend += "; the catchment's outline and the gauge's cell in bright green";
        }
        encoded.encode(picture);
    });
    for (int i = 0; i < 3; ++i) {
        const std::string path = quicklook + kPictureNames[i];
        if (!pictures[i].ok) {
            error = path + " cannot be written: " + pictures[i].error;
            return fail();
        }
        const std::vector<std::uint8_t>& png = pictures[i].png;
        if (!writeOwnedFile(folders.quicklook, kPictureNames[i],
                            std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                            error, &detail))
            return fail();
        console.line(pictures[i].legend);
    }

    if (!options.writeVrt && !options.writeVector) {
        console.line("Pictures are in " + quicklook);
        return 0;
    }
    if (options.writeVrt && !writeVrtFiles(place, grids.flowAcc.header, folders.quicklook,
                                           folders.quicklookArcgis, console, error, detail))
        return fail();
#ifdef TOPOPREP_VIEW_VECTOR
    if (options.writeVector) {
        if (riverMaker.joinable()) riverMaker.join();
        if (!rivers.ok) {
            error = rivers.error;
            return fail();
        }
        if (!rivers.staged.finishByPath(error, &detail) || !rivers.staged.commit(error))
            return fail();
        for (const std::string& line : rivers.legend)
            console.line(line);
    }
#endif
    placementLine(place,
                  options.writeVrt && options.writeVector ? "The VRT files and rivers.gpkg"
                  : options.writeVrt                      ? "The VRT files"
                                                          : "rivers.gpkg",
                  options.writeVrt, console);
    console.line("Pictures are in " + quicklook);
    return 0;
}

}  // namespace topoprep::view
