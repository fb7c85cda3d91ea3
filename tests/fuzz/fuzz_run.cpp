// Fuzzes whole runs: a small tile and study area built from the input (values from tables
// of good and bad tokens, CRLF or not, files cut short), run in-process in a scratch
// working directory. A run ends with status 0 and all sixteen files, or with status 1
// after a message line, the files written being a prefix of the output order.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/run.h"
#include "fuzz_support.h"
#include "test_support.h"

namespace {

using namespace topoprep;
namespace fs = std::filesystem;

const char* const kOutputOrder[] = {
    "arcgis/cutDem.asc",   "arcgis/cutDir.asc", "arcgis/cutUpa.asc",   "arcgis/cutUpg.asc",
    "modDem.bin",          "arcgis/modDem.asc", "arcgis/Row.asc",      "arcgis/Col.asc",
    "arcgis/distance.asc", "flowDir.bin",       "arcgis/flowDir.asc",  "flowAcc.bin",
    "arcgis/flowAcc.asc",  "riverNum.bin",      "arcgis/riverNum.asc", "riverNumList.dat"};

const char* const kBadTokens[] = {"nan",     "inf",        "1e400", "x", "-",    "+5",
                                  "-9999.0", "2147483648", "1.5",   ".", "0x10", "5e"};
const char* const kElevations[] = {"10", "12.5", "-9999", "0", "8.25", "-3.5", "100", "9.9"};
const char* const kDirections[] = {"1",  "2",   "4", "8",  "16",    "32",
                                   "64", "128", "0", "-1", "-9999", "64"};
const char* const kAreas[] = {"0.1", "2.5", "0", "-9999", "1e-3", "12345.25", "7", "0.0001"};
const char* const kCounts[] = {"1", "2", "10", "0", "-9999", "300", "5", "1"};

struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t next() { return at < size ? data[at++] : 0; }
};

template <std::size_t N>
std::string token(Bytes& in, const char* const (&good)[N]) {
    const std::uint8_t b = in.next();
    if (b >= 0xF4) return kBadTokens[b % (sizeof kBadTokens / sizeof *kBadTokens)];
    return good[b % N];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in{data, size};
    const int ncols = 1 + in.next() % 8;
    const int nrows = 1 + in.next() % 8;
    const std::uint8_t flags = in.next();
    const int threads = 1 + (flags & 1);
    const std::string lineEnd = (flags & 2) ? "\r\n" : "\n";
    const int cols = in.next() % (ncols + 1);
    const int rows = in.next() % (nrows + 1);
    const int colOffset = cols < ncols ? in.next() % (ncols - cols + 1) : 0;
    const int rowOffset = rows < nrows ? in.next() % (nrows - rows + 1) : 0;

    const std::string header = "ncols " + std::to_string(ncols) + lineEnd + "nrows " +
                               std::to_string(nrows) + lineEnd + "xllcorner 135" + lineEnd +
                               "yllcorner 35" + lineEnd + "cellsize 0.000277777777777778" +
                               lineEnd + "NODATA_value " + ((flags & 4) ? "0" : "-9999") + lineEnd;
    std::string files[4] = {header, header, header, header};
    for (int row = 0; row < nrows; ++row) {
        for (int col = 0; col < ncols; ++col) {
            files[0] += " " + token(in, kElevations);
            files[1] += " " + token(in, kDirections);
            files[2] += " " + token(in, kAreas);
            files[3] += " " + token(in, kCounts);
        }
        for (std::string& file : files)
            file += lineEnd;
    }
    if (flags & 8) {  // one file cut short
        std::string& file = files[in.next() % 4];
        file.resize(file.size() * in.next() / 256);
    }
    // The study area's corner half a cell inside its south-west cell; or bytes as they come.
    std::string clipArea;
    if (flags & 16) {
        for (int i = 0; i < 24; ++i)
            clipArea += static_cast<char>(in.next());
    } else {
        const double lonSW = 135 + (colOffset + 0.5) / 3600.0;
        const double latSW = 35 + (nrows - rowOffset - rows + 0.5) / 3600.0;
        char text[128];
        std::snprintf(text, sizeof text, "%d %d %.12f %.12f\n", cols, rows, lonSW, latSW);
        clipArea = text;
    }

    const fs::path dir = fuzz::scratchDir() + "/run";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir / "input");
    fs::create_directories(dir / "output" / "arcgis");
    const char* names[] = {"n35e135_elv.asc", "n35e135_dir.asc", "n35e135_upa.asc",
                           "n35e135_upg.asc"};
    for (int i = 0; i < 4; ++i)
        fuzz::writeFile((dir / "input" / names[i]).string(), files[i]);
    fuzz::writeFile((dir / "clipArea.dat").string(), clipArea);

    const testing::RunResult run = testing::runInProcess(dir, threads);
    const int status = run.status;
    const std::string& text = run.transcript;

    fuzz::require(status == 0 || status == 1, "exit status");
    fuzz::require(!text.empty() && text.back() == '\n', "transcript ends inside a line");
    const std::size_t lastStart = text.rfind('\n', text.size() - 2);
    const std::string lastLine = text.substr(lastStart == std::string::npos ? 0 : lastStart + 1);
    if (status == 0)
        fuzz::require(lastLine == "Program ends!\n", "a success without its closing line");
    // The files written are a prefix of the output order.
    bool gap = false;
    int written = 0;
    for (const char* name : kOutputOrder) {
        const bool exists = fs::exists(dir / "output" / name);
        fuzz::require(!(exists && gap), "an output file after one that is missing");
        gap = gap || !exists;
        written += exists;
    }
    if (status == 0) fuzz::require(written == 16, "a success without all sixteen files");
    return 0;
}
