// Fuzzes the study-area reader, the tile-header readers and the window check on arbitrary
// bytes: each either succeeds with values that hold together or fails with one message
// line that names what is wrong.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "input/study_area.h"
#include "input/tile.h"

namespace {

using namespace topoprep;

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void requireOneLine(const std::string& error) {
    fuzz::require(!error.empty(), "a failure without a message");
    fuzz::require(error.find('\n') == std::string::npos, "a message of more than one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& dir = fuzz::scratchDir();
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    static std::FILE* sink = std::fopen("/dev/null", "w");
    const Console console{sink};

    // The same bytes as the study-area file and as every tile file.
    const std::string paths[] = {dir + "/clipArea.dat", dir + "/elv", dir + "/dir", dir + "/upa",
                                 dir + "/upg"};
    for (const std::string& path : paths)
        fuzz::writeFile(path, content);

    StudyArea area;
    std::string areaError;
    bool areaOk = false;
    {
        TokenReader file;
        fuzz::require(file.open(paths[0].c_str()), "open");
        areaOk = readStudyArea(file, console, area, areaError);
        if (areaOk)
            fuzz::require(areaError.empty(), "a message after success");
        else
            requireOneLine(areaError),
                fuzz::require(startsWith(areaError, "clipArea.dat: "), "study-area message");
    }

    TileFiles tile;
    for (int role = 0; role < kTileCount; ++role)
        fuzz::require(tile.files[role].open(paths[1 + role].c_str()), "open");
    TileHeader header;
    std::string headerError;
    if (!readTileHeader(tile.files[kElevationTile], header, headerError)) {
        requireOneLine(headerError);
        fuzz::require(startsWith(headerError, "./input/n35e135_elv.asc: header ") ||
                          (startsWith(headerError, "header line ") &&
                           headerError.ends_with(" of ./input/n35e135_elv.asc has no keyword: "
                                                 "the header has fewer than six lines")),
                      "header message");
        return 0;
    }
    if (!skipOtherHeaders(tile, header, headerError)) {
        requireOneLine(headerError);
        fuzz::require(headerError.find("differs from the elevation file.") != std::string::npos ||
                          headerError.ends_with("has no keyword: the header has fewer than six "
                                                "lines"),
                      "size message");
    }
    if (!areaOk) return 0;

    ClipWindow window;
    std::string windowError, windowDetail;
    if (placeStudyArea(area, header, window, windowError, &windowDetail)) {
        fuzz::require(window.rowOffset >= 0 && window.colOffset >= 0, "window before the tile");
        fuzz::require(std::int64_t{window.rowOffset} + area.rows <= header.nrows &&
                          std::int64_t{window.colOffset} + area.cols <= header.ncols,
                      "window beyond the tile");
        fuzz::require(std::int64_t{area.rows} * area.cols <= INT32_MAX, "too many cells");
    } else {
        requireOneLine(windowError);
        if (windowError == "The study area does not lie inside the tile.")
            requireOneLine(windowDetail),
                fuzz::require(startsWith(windowDetail, "The tile spans longitude "), "detail");
    }
    return 0;
}
