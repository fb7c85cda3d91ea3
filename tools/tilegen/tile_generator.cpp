/*
 * Builds a synthetic square terrain tile from a seed, derives a drainage network from it, and
 * writes elevation, direction, upstream area and upstream count as text grids plus a small clip
 * window file. The stages depend on their order: noise gives elevations, a flood inward from sea
 * and tile edges gives drainable levels and a visiting order, levels give directions, and that
 * order walked backwards accumulates counts and areas. No-data cells are punched in after
 * directions exist but before accumulation, so the grids agree on them. The arrays share one
 * row-major index, with row 0 the northernmost.
 */
#include "tile_generator.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>
#include <queue>
#include <vector>

namespace tilegen {

namespace {

constexpr double kCellsize = 1.0 / 3600;
constexpr int kDr[8] = {0, 1, 1, 1, 0, -1, -1, -1};  // ESRI order: E, SE, S, SW, W, NW, N, NE
constexpr int kDc[8] = {1, 1, 0, -1, -1, -1, 0, 1};
// Entry k equals 1 << k, so the number of trailing zero bits turns a code back into an index for
// kDr and kDc: code 4 gives k = 2, which is one row down, south.
constexpr int kEsri[8] = {1, 2, 4, 8, 16, 32, 64, 128};
// Besides being written to the grids, this marks entries of the count array that take no part in
// accumulation, sea cells included.
constexpr std::int32_t kNoData = -9999;

// Unsigned arithmetic wraps, so the same input gives the same result on every platform, and
// neighbouring inputs give unrelated outputs.
std::uint64_t mix(std::uint64_t x) {  // splitmix64 finaliser
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Depends only on its arguments, so adjacent cells that share a lattice corner compute the same
// value there without a stored table.
double latticeValue(std::uint64_t seed, int octave, std::int64_t x, std::int64_t y) {
    const std::uint64_t h = mix(seed ^ mix(static_cast<std::uint64_t>(octave) * 0x1000193ULL ^
                                           mix(static_cast<std::uint64_t>(x) * 73856093ULL ^
                                               static_cast<std::uint64_t>(y) * 19349663ULL)));
    // Dropping 11 bits leaves 53, which a double holds exactly, so the quotient cannot round up to
    // 1.
    return static_cast<double>(h >> 11) / 9007199254740992.0;  // [0, 1)
}

// The slope is zero at t = 0 and t = 1, so the noise shows no creases where lattice squares meet.
// For example, 0.25 maps to 0.15625 and 0.5 stays 0.5.
double smooth(double t) {
    return t * t * (3 - 2 * t);
}

// Value noise summed over octaves; `scale` cells per lattice step of the first octave.
double terrainNoise(std::uint64_t seed, double x, double y, double scale) {
    double sum = 0, amplitude = 1, norm = 0;
    for (int octave = 0; octave < 7; ++octave) {
        const double fx = x / scale, fy = y / scale;
        const auto ix = static_cast<std::int64_t>(std::floor(fx));
        const auto iy = static_cast<std::int64_t>(std::floor(fy));
        const double tx = smooth(fx - static_cast<double>(ix)),
                     ty = smooth(fy - static_cast<double>(iy));
        const double a = latticeValue(seed, octave, ix, iy),
                     b = latticeValue(seed, octave, ix + 1, iy);
        const double c = latticeValue(seed, octave, ix, iy + 1),
                     d = latticeValue(seed, octave, ix + 1, iy + 1);
        // Blends along x on the upper and lower lattice edges, then along y between those two
        // results.
        sum += amplitude * ((a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty);
        norm += amplitude;
        // Each octave has half the height and half the spacing of the one before. A starting scale
        // of 900 ends at about 14 cells in the seventh octave.
        amplitude *= 0.5;
        scale *= 0.5;
    }
    // Dividing by the summed amplitudes keeps the result between 0 and 1 whatever the octave
    // count.
    return sum / norm;
}

// Buffered text output with a check of every write.
struct TextFile {
    // A failed open leaves file null. Writes are then discarded and close() returns false. Binary
    // mode keeps '\n' a single byte on every platform.
    explicit TextFile(const std::string& path) : file(std::fopen(path.c_str(), "wb")) {}
    ~TextFile() {
        if (file) std::fclose(file);
    }
    // The text must not be longer than the whole buffer, since flushing can free no more than
    // that.
    void put(std::string_view text) {
        if (used + text.size() > sizeof buffer) flush();
        std::copy(text.begin(), text.end(), buffer + used);
        used += text.size();
    }
    // Returns a write position with at least 64 free bytes. The caller formats there directly and
    // passes the end pointer to commit() before any other call.
    char* room() {
        if (used + 64 > sizeof buffer) flush();
        return buffer + used;
    }
    void commit(char* end) { used = static_cast<std::size_t>(end - buffer); }
    void flush() {
        // The failure flag is never reset, so one short write anywhere makes the final close()
        // report false.
        if (file && used > 0 && std::fwrite(buffer, 1, used, file) != used) failed = true;
        used = 0;
    }
    bool close() {
        flush();
        // fclose comes before the flag test so that the file is closed even after a failed write.
        // Its own result matters too, as the C library may still hold unwritten data.
        const bool ok = file && std::fclose(file) == 0 && !failed;
        file = nullptr;
        return ok;
    }
    std::FILE* file;
    char buffer[1 << 20];
    std::size_t used = 0;
    bool failed = false;
};

}  // namespace

// The corner is fixed at 135 E, 35 N, and n only sets the extent: 3600 cells span one degree.
std::string headerText(int n) {
    return "ncols " + std::to_string(n) + "\nnrows " + std::to_string(n) +
           "\nxllcorner 135\nyllcorner 35\ncellsize 0.000277777777777778\nNODATA_value -9999\n";
}

std::string clipAreaText(int n) {
    // Columns 100 .. n-101 and rows 100 .. n-101; the window's south-west cell is tile row
    // n-101, whose south edge lies 100 cells above the tile's south edge.
    const int size = n - 200;
    const double lonSW = 135.0 + 100.5 * kCellsize;
    const double latSW = 35.0 + 99.5 * kCellsize;
    char text[128];
    std::snprintf(text, sizeof text, "%d %d %.12f %.12f\n", size, size, lonSW, latSW);
    return text;
}

bool generateTile(int n, std::uint64_t seed, const std::string& dir, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A failure here is not reported at once; without the input directory, opening the first grid
    // fails and sets the error.
    fs::create_directories(fs::path(dir) / "input", ec);
    fs::create_directories(fs::path(dir) / "output" / "arcgis", ec);
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);

    // Terrain: noise plus a tilt toward a coast in the south-west, in metres.
    std::vector<float> elevation(cells);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const double noise = terrainNoise(seed, c, r, 900.0);
            // Runs from near 0 in the south-west corner to about 0.6 in the north-east.
            const double tilt = 0.6 * (static_cast<double>(n - r) + c) / (2.0 * n);
            // With no tilt, noise of 0.5 gives 2400 * 0.375 - 900 = 0, so the south-west corner is
            // sea below that. In the north-east even zero noise gives about 540 m.
            const double h = 2400.0 * (0.75 * noise + tilt) - 900.0;
            // Rounding to the one decimal that is later printed makes the sea test agree with the
            // output: 0.04 becomes 0.0 and counts as sea.
            elevation[static_cast<std::size_t>(r) * static_cast<std::size_t>(n) +
                      static_cast<std::size_t>(c)] = static_cast<float>(std::round(h * 10) / 10);
        }
    }
    auto isSea = [&](std::size_t i) { return elevation[i] <= 0.0f; };

    // Priority flood with a small increment: every land cell ends strictly above the cell
    // it was reached from, so steepest descent on `filled` always finds a lower neighbour.
    std::vector<double> filled(cells);
    std::vector<std::uint8_t> done(cells, 0);
    std::vector<std::uint32_t> floodOrder;
    floodOrder.reserve(cells);
    using Entry = std::pair<double, std::uint32_t>;
    // A min-heap on level, with ties broken by cell index, so the order is reproducible. Indices
    // are 32-bit, so n * n must fit in that range.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    for (std::size_t i = 0; i < cells; ++i) {
        const int r = static_cast<int>(i / static_cast<std::size_t>(n)),
                  c = static_cast<int>(i % static_cast<std::size_t>(n));
        // Seeds are the cells where water may leave: all sea, set to level 0 whatever its depth,
        // and the tile's outer ring.
        if (isSea(i) || r == 0 || c == 0 || r == n - 1 || c == n - 1) {
            filled[i] = isSea(i) ? 0.0 : elevation[i];
            done[i] = 1;
            open.emplace(filled[i], static_cast<std::uint32_t>(i));
        }
    }
    while (!open.empty()) {
        const auto [level, cell] = open.top();
        open.pop();
        floodOrder.push_back(cell);
        const int r = static_cast<int>(cell / static_cast<std::uint32_t>(n)),
                  c = static_cast<int>(cell % static_cast<std::uint32_t>(n));
        for (int k = 0; k < 8; ++k) {
            const int rr = r + kDr[k], cc = c + kDc[k];
            if (rr < 0 || cc < 0 || rr >= n || cc >= n) continue;
            const std::size_t j = static_cast<std::size_t>(rr) * static_cast<std::size_t>(n) +
                                  static_cast<std::size_t>(cc);
            if (done[j]) continue;
            // Marked when queued rather than when popped, so each cell enters the queue and
            // floodOrder exactly once.
            done[j] = 1;
            // From level 12.0, a neighbour at 10.3 is raised to 12.00001, while one at 15.0 keeps
            // its height.
            filled[j] = std::max(static_cast<double>(elevation[j]), level + 1e-5);
            open.emplace(filled[j], static_cast<std::uint32_t>(j));
        }
    }
    done = {};

    // Directions: sea -1, tile-edge land off the tile, other land steepest descent.
    std::vector<std::int32_t> direction(cells);
    for (std::size_t i = 0; i < cells; ++i) {
        const int r = static_cast<int>(i / static_cast<std::size_t>(n)),
                  c = static_cast<int>(i % static_cast<std::size_t>(n));
        if (isSea(i)) {
            direction[i] = -1;
        } else if (r == 0 || c == 0 || r == n - 1 || c == n - 1) {
            // A corner takes the north or south code, because rows are tested before columns.
            direction[i] = r == 0 ? 64 : r == n - 1 ? 4 : c == 0 ? 16 : 1;
        } else {
            double steepest = 0;
            int best = -1;
            for (int k = 0; k < 8; ++k) {
                // No bounds check is needed, as outer cells were handled above.
                const std::size_t j =
                    static_cast<std::size_t>(r + kDr[k]) * static_cast<std::size_t>(n) +
                    static_cast<std::size_t>(c + kDc[k]);
                // Odd k are the diagonals, whose centres lie sqrt(2) cells apart, so this compares
                // slopes rather than plain drops.
                const double drop = (filled[i] - filled[j]) / (k % 2 == 1 ? std::sqrt(2.0) : 1.0);
                // The strict comparison gives ties to the earliest direction, starting from east.
                if (drop > steepest) steepest = drop, best = k;
            }
            direction[i] = kEsri[best];
        }
    }
    filled = {};

    // A sprinkle of no-data cells on land, one in about twenty thousand.
    for (std::size_t i = 0; i < cells; ++i) {
        if (!isSea(i) && mix(seed * 31 + i) % 20000 == 0) direction[i] = kNoData;
    }

    // Upstream count and area from the codes, downstream cells after upstream ones.
    std::vector<std::int32_t> count(cells, 1);
    std::vector<double> area(cells);
    for (std::size_t i = 0; i < cells; ++i) {
        // Latitude of the row's centre: the last row lies half a cell above 35 degrees. Cells
        // narrow northwards with its cosine.
        const double lat =
            35.0 + (n - 0.5 - static_cast<double>(i / static_cast<std::size_t>(n))) * kCellsize;
        area[i] = 0.0308667 * 0.0308667 * std::cos(lat * std::numbers::pi / 180);  // km2
        if (direction[i] == -1 || direction[i] == kNoData) count[i] = kNoData;
    }
    // Levels leave the queue in rising order and water flows to a strictly lower one, so going
    // backwards completes a cell's totals before they are passed on.
    for (auto it = floodOrder.rbegin(); it != floodOrder.rend(); ++it) {
        const std::size_t i = *it;
        if (count[i] == kNoData) continue;
        const int code = direction[i];
        const int k = std::countr_zero(static_cast<unsigned>(code));
        const int r = static_cast<int>(i / static_cast<std::size_t>(n)) + kDr[k],
                  c = static_cast<int>(i % static_cast<std::size_t>(n)) + kDc[k];
        // Land on the outer ring drains off the tile, so its totals go no further.
        if (r < 0 || c < 0 || r >= n || c >= n) continue;
        const std::size_t j =
            static_cast<std::size_t>(r) * static_cast<std::size_t>(n) + static_cast<std::size_t>(c);
        // Flow that reaches sea or a no-data cell ends there, so cells below a no-data cell do not
        // include what drained into it.
        if (count[j] == kNoData) continue;
        count[j] += count[i];
        area[j] += area[i];
    }
    floodOrder = {};

    const std::string header = headerText(n);
    const std::string base = dir + "/input/n35e135_";
    auto writeGrid = [&](const char* name, auto formatCell) {
        // Allocated on the heap because the object contains a 1 MiB buffer.
        auto file = std::make_unique<TextFile>(base + name + ".asc");
        if (!file->file) return false;
        file->put(header);
        for (std::size_t i = 0; i < cells; ++i) {
            char* out = formatCell(file->room(), i);
            *out++ = (i + 1) % static_cast<std::size_t>(n) == 0 ? '\n' : ' ';
            file->commit(out);
        }
        return file->close();
    };
    auto noData = [](char* out) { return std::to_chars(out, out + 8, kNoData).ptr; };
    // The chain stops at the first grid that fails, leaving later ones unwritten.
    const bool ok =
        writeGrid("elv",
                  [&](char* out, std::size_t i) {
                      if (direction[i] == kNoData) return noData(out);
                      // Sea is written as 0.0, not as its negative depth.
                      return std::to_chars(out, out + 32, isSea(i) ? 0.0 : elevation[i],
                                           std::chars_format::fixed, 1)
                          .ptr;
                  }) &&
        writeGrid("dir",
                  [&](char* out, std::size_t i) {
                      return std::to_chars(out, out + 16, direction[i]).ptr;
                  }) &&
        writeGrid(
            "upa",
            [&](char* out, std::size_t i) {
                if (count[i] == kNoData) return noData(out);
                return std::to_chars(out, out + 32, area[i], std::chars_format::general, 7).ptr;
            }) &&
        writeGrid("upg", [&](char* out, std::size_t i) {
            return std::to_chars(out, out + 16, count[i]).ptr;
        });
    if (!ok) {
        error = "cannot write the tile into " + dir + "/input";
        return false;
    }
    TextFile clip(dir + "/clipArea.dat");
    clip.put(clipAreaText(n));
    if (!clip.close()) {
        error = "cannot write " + dir + "/clipArea.dat";
        return false;
    }
    return true;
}

}  // namespace tilegen
