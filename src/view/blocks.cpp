/*
 * Shrinks grids to picture size: a pixel stands for a square block of cells and takes their
 * largest accumulation, most frequent river number or mean elevation. Each reducer is started with
 * the grid's header, which fixes the block shape, and then fed one row at a time, so the grid need
 * not be in memory whole. River numbers and elevations settle a row of pixels when the last grid
 * row of its blocks arrives, so they need rows in order from the top. The hillshade comes last,
 * because it looks at neighbouring pixels of the finished means.
 */
#include "view/blocks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "network/parallel.h"

namespace topoprep::view {

namespace {

// Compared with elevations directly, whatever nodata value the grid's header gives.
constexpr float kNoDataElevation = -9999.0f;

// Hillshade in [0, 1] (light from the north-west, 45 degrees up) of block elevations whose
// pixels are `metres` wide north-south and `metres * cosLat` east-west, with up to
// `threads` threads on bands of picture rows.
std::vector<float> hillshade(const Raster<float>& z, const BlockShape& s, double metres,
                             double cosLat, int threads) {
    // Pixels without data keep this full light, as the loop below passes over them.
    std::vector<float> shade(z.size(), 1.0f);
    // A neighbour beyond the edge is replaced by the nearest pixel inside, and one without data by
    // the centre's own elevation, so that a coast or a gap does not look like a cliff.
    auto at = [&](std::int32_t x, std::int32_t y, float centre) {
        const float v = z[s.pixel(std::clamp(x, 0, s.width - 1), std::clamp(y, 0, s.height - 1))];
        return std::isnan(v) ? centre : v;
    };
    // Lit fraction cos(altitude) cos(slope) + sin(altitude) sin(slope) cos(azimuth - aspect
    // - pi), with slope = atan(|g|) and aspect = atan2(dzdx, dzdy) written out: cos(slope) =
    // 1 / sqrt(1 + |g|^2), and sin(slope) times the cosine is the gradient's part along the
    // light over the same root.
    const double azimuth = 315.0 * std::numbers::pi / 180.0;
    const double altitude = 45.0 * std::numbers::pi / 180.0;
    // With these angles overhead is about 0.707, alongX 0.5 and alongY -0.5: ground rising to the
    // east faces the light and brightens, ground rising to the north turns away and darkens.
    const double overhead = std::cos(altitude);
    const double alongX = std::sin(altitude) * std::sin(azimuth - std::numbers::pi);
    const double alongY = std::sin(altitude) * std::cos(azimuth - std::numbers::pi);
    // Horn's gradient at a pixel with data; y grows southward.
    auto shadeAt = [&](std::int32_t x, std::int32_t y, float c) {
        // Each side weighs 1 + 2 + 1 = 4 and the sides lie two pixels apart, hence the 8. A steady
        // rise of 10 m per 100 m pixel gives 80 / 800 = 0.1.
        const double dzdx = ((at(x + 1, y - 1, c) + 2 * at(x + 1, y, c) + at(x + 1, y + 1, c)) -
                             (at(x - 1, y - 1, c) + 2 * at(x - 1, y, c) + at(x - 1, y + 1, c))) /
                            (8 * metres * cosLat);
        const double dzdy = ((at(x - 1, y - 1, c) + 2 * at(x, y - 1, c) + at(x + 1, y - 1, c)) -
                             (at(x - 1, y + 1, c) + 2 * at(x, y + 1, c) + at(x + 1, y + 1, c))) /
                            (8 * metres);  // toward the north
        // Flat ground gives 0.707. A gradient of 1 toward the east gives 1.207 / 1.414, about
        // 0.85, and the same slope falling eastward about 0.15.
        const double lit =
            (overhead + alongX * dzdx + alongY * dzdy) / std::sqrt(1 + dzdx * dzdx + dzdy * dzdy);
        return static_cast<float>(std::clamp(lit, 0.0, 1.0));
    };
    // Threads share the elevations, which are just read, and each writes the pixels of its own
    // rows, so no lock is needed.
    forEachRowBand(s.height, rowBandCount(s.height, threads),
                   [&](int, std::int32_t firstRow, std::int32_t lastRow) {
                       for (std::int32_t y = firstRow; y < lastRow; ++y)
                           for (std::int32_t x = 0; x < s.width; ++x)
                               if (const float c = z[s.pixel(x, y)]; !std::isnan(c))
                                   shade[s.pixel(x, y)] = shadeAt(x, y, c);
                   });
    return shade;
}

// Runs a grid already in memory through a reducer, with the calls in the order it needs: start,
// then the rows from the top.
template <class Blocks, class Grid>
Blocks fed(const Grid& grid) {
    Blocks blocks;
    blocks.start(grid.header);
    for (std::int32_t r = 0; r < grid.rows(); ++r)
        blocks.row(r, grid.values.data() + std::int64_t{r} * grid.cols());
    return blocks;
}

}  // namespace

// Rounds up, so the longer side fits in kMaxSide pixels: a side of kMaxSide gives 1, one cell more
// gives 2. The 1 in the maximum keeps the factor at 1 for an empty grid.
std::int32_t reductionFactor(std::int32_t rows, std::int32_t cols) {
    const std::int32_t side = std::max({rows, cols, 1});
    return (side + kMaxSide - 1) / kMaxSide;
}

// Rounds down, so the enlarged side does not pass kEnlargedSide; a grid already larger than that
// keeps a factor of 1.
std::int32_t enlargementFactor(std::int32_t rows, std::int32_t cols) {
    return std::max(1, kEnlargedSide / std::max({rows, cols, 1}));
}

// Width and height are rounded up so that leftover cells get a pixel: 10 columns at factor 4 give
// 3 pixels, the last from 2 columns. A grid is enlarged only when it was not reduced.
BlockShape BlockShape::of(std::int32_t rows, std::int32_t cols) {
    const std::int32_t f = reductionFactor(rows, cols);
    const std::int32_t zoom = f == 1 ? enlargementFactor(rows, cols) : 1;
    return {f, (cols + f - 1) / f, (rows + f - 1) / f, cols, rows, zoom};
}

// A pixel left at 0 had no valid accumulation in its block.
void AccumulationBlocks::start(const TileHeader& gridHeader) {
    header = gridHeader;
    shape = BlockShape::of(header.nrows, header.ncols);
    largest.assign(shape.pixels(), 0);
}

// The maximum is folded straight into the pixel, so unlike the other reducers this one has no work
// to do at the end of a block.
void AccumulationBlocks::row(std::int32_t r, const std::int32_t* values) {
    std::int32_t* line = largest.data() + shape.pixel(0, r / shape.factor);
    for (std::int32_t x = 0; x < shape.width; ++x) {
        std::int32_t most = line[x];
        for (std::int32_t col = shape.firstCol(x); col < shape.endCol(x); ++col) {
            const std::int32_t v = values[col];
            // Outlets counted up from -9999 and masked cells are no accumulation.
            if (v >= 1 && v != header.nodata) most = std::max(most, v);
        }
        line[x] = most;
    }
}

void RiverNumberBlocks::start(const TileHeader& gridHeader) {
    header = gridHeader;
    shape = BlockShape::of(header.nrows, header.ncols);
    number.assign(shape.pixels(), 0);
    largest = 0;
    // Holds the full-width grid rows of one row of blocks, since the most frequent number is known
    // only when all of a block's cells are there.
    pendingRows.assign(
        static_cast<std::size_t>(shape.factor) * static_cast<std::size_t>(shape.cols), 0);
}

void RiverNumberBlocks::row(std::int32_t r, const std::int32_t* values) {
    const std::int32_t f = shape.factor;
    std::copy(values, values + shape.cols, pendingRows.begin() + std::int64_t{r % f} * shape.cols);
    // Taken from every cell, so it also covers rivers that lose in their block and appear in no
    // pixel.
    for (std::int32_t col = 0; col < shape.cols; ++col)
        if (values[col] != header.nodata) largest = std::max(largest, values[col]);
    // A row of blocks is complete at its last row or at the grid's: 10 rows at factor 4 finish at
    // rows 3, 7 and 9. At row 9 rowsHere is 2, which keeps out the older rows still in the buffer.
    if (r % f != f - 1 && r != shape.rows - 1) return;
    const std::int32_t rowsHere = r % f + 1;
    const std::int32_t y = r / f;
    std::vector<std::int32_t> block;
    block.reserve(static_cast<std::size_t>(f) * static_cast<std::size_t>(f));
    for (std::int32_t x = 0; x < shape.width; ++x) {
        block.clear();
        for (std::int32_t i = 0; i < rowsHere; ++i)
            for (std::int32_t col = shape.firstCol(x); col < shape.endCol(x); ++col) {
                const std::int32_t v =
                    pendingRows[static_cast<std::size_t>(std::int64_t{i} * shape.cols + col)];
                if (v >= 1 && v != header.nodata) block.push_back(v);
            }
        // Inside a basin a block holds one number: nothing to count.
        if (!block.empty() && std::all_of(block.begin(), block.end(),
                                          [&](std::int32_t v) { return v == block.front(); })) {
            number[shape.pixel(x, y)] = block.front();
            continue;
        }
        // Sorting puts equal numbers side by side, so the longest run is the most frequent: 7, 3,
        // 7, 3, 5 becomes 3, 3, 5, 7, 7 and gives 3. A block without a valid number gives 0.
        std::sort(block.begin(), block.end());
        std::int32_t best = 0;
        std::size_t bestRun = 0;
        for (std::size_t i = 0; i < block.size();) {
            std::size_t j = i;
            while (j < block.size() && block[j] == block[i])
                ++j;
            if (j - i > bestRun)
                best = block[i], bestRun = j - i;  // ascending: ties keep the smaller
            i = j;
        }
        number[shape.pixel(x, y)] = best;
    }
}

void ElevationBlocks::start(const TileHeader& gridHeader) {
    header = gridHeader;
    shape = BlockShape::of(header.nrows, header.ncols);
    mean.resize(shape.pixels());  // each block row is written when it is complete
    rowSum.assign(static_cast<std::size_t>(shape.width), 0.0);
    rowCount.assign(static_cast<std::size_t>(shape.width), 0);
}

// Sums are kept in double for one row of blocks at a time, with a count of valid cells, so gaps do
// not pull the mean down.
void ElevationBlocks::row(std::int32_t r, const float* values) {
    for (std::int32_t x = 0; x < shape.width; ++x) {
        const auto p = static_cast<std::size_t>(x);
        // Added one by one in row and column order, as the block's mean has always been
        // summed.
        for (std::int32_t col = shape.firstCol(x); col < shape.endCol(x); ++col) {
            const float e = values[col];
            if (e == kNoDataElevation || !std::isfinite(e)) continue;
            rowSum[p] += e;
            ++rowCount[p];
        }
    }
    // The row completes its blocks when it is their last or the grid's last; until then the sums
    // go on growing.
    if (r % shape.factor != shape.factor - 1 && r != shape.rows - 1) return;
    float* line = mean.data() + shape.pixel(0, r / shape.factor);
    for (std::size_t p = 0; p < rowSum.size(); ++p) {
        // A block without valid cells becomes NaN, which the hillshade takes for no data. The sums
        // are then cleared for the next row of blocks.
        line[p] = rowCount[p] > 0 ? static_cast<float>(rowSum[p] / rowCount[p])
                                  : std::numeric_limits<float>::quiet_NaN();
        rowSum[p] = 0;
        rowCount[p] = 0;
    }
}

// Call it once, after the last row: the means are moved out, and the reducer must be started again
// before further use.
Relief ElevationBlocks::takeRelief(int threads) {
    Relief relief{shape, std::move(mean), {}};
    // The cell size in degrees becomes arc seconds, then metres at 30.87 each: 1/1200 degree is 3
    // seconds or 92.61 m, and a block of factor 4 is 370.44 m.
    const double metres = header.cellsize * 3600 * 30.87 * shape.factor;
    // The latitude of the grid's middle sets the east-west width for the whole picture. The lower
    // limits below keep the gradient from dividing by zero for a zero cell size or at a pole.
    const double latitude = header.yllcorner + header.nrows * header.cellsize / 2;
    relief.shade = hillshade(relief.elevation, shape, std::max(metres, 1e-9),
                             std::max(std::cos(latitude * std::numbers::pi / 180), 0.01), threads);
    return relief;
}

AccumulationBlocks accumulationBlocksOf(const ResultGrid<std::int32_t>& flowAcc) {
    return fed<AccumulationBlocks>(flowAcc);
}

RiverNumberBlocks riverNumberBlocksOf(const ResultGrid<std::int32_t>& riverNum) {
    return fed<RiverNumberBlocks>(riverNum);
}

// The reducer is a temporary, so its means pass into the relief without a copy.
Relief reliefOf(const ResultGrid<float>& elevation) {
    return fed<ElevationBlocks>(elevation).takeRelief();
}

}  // namespace topoprep::view
