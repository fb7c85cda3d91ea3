/*
 * Turns block grids into RGB pictures with a legend line, and works out which pixels outline a
 * catchment. Each picture function paints one pixel per block and passes the result through
 * enlarged() as its last step, so zoom plays no part in the colouring. Rivers and terrain get
 * their colours from ramp, mix and scaled, basins from a neighbour-aware choice out of a palette
 * that is built once. catchmentMarks counts in enlarged pixels, so its indexes fit the returned
 * pictures and not the block-sized ones.
 */
#include "view/picture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "output/number_format.h"

namespace topoprep::view {

namespace {

// std::lround of a value in [0, 2^31) (halves away from zero), without a library call:
// the fraction v - trunc(v) is exact.
long roundNonNegative(double v) {
    // The cast truncates, which equals rounding down only because v is not negative: 127.5 gives
    // 127 with a fraction of 0.5, hence 128.
    const auto whole = static_cast<long>(v);
    // Added, not branched on: which way a channel rounds is a coin toss per pixel.
    return whole + static_cast<long>(v - static_cast<double>(whole) >= 0.5);
}

// Moves each channel linearly from a to b. Since t is clamped, callers may pass weights outside
// [0, 1] and get an end colour; riversPicture does so for its strongest rivers.
Rgb mix(Rgb a, Rgb b, double t) {
    auto channel = [t](std::uint8_t x, std::uint8_t y) {
        // Between two channel values, so never below 0 (a -0.0 rounds to 0 either way).
        return static_cast<std::uint8_t>(
            roundNonNegative(std::max(0.0, x + (y - x) * std::clamp(t, 0.0, 1.0))));
    };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

Rgb scaled(Rgb c, double f) {  // f >= 0
    auto channel = [f](std::uint8_t x) {
        // Capped before the narrowing to eight bits, where 257 would wrap to 1. terrainPicture
        // reaches this: 245 x 1.05 = 257.25 becomes 255.
        return static_cast<std::uint8_t>(std::min(roundNonNegative(x * f), 255L));
    };
    return {channel(c.r), channel(c.g), channel(c.b)};
}

// A piecewise-linear ramp over t in [0, 1].
template <std::size_t N>
Rgb ramp(const std::pair<double, Rgb> (&stops)[N], double t) {
    t = std::clamp(t, 0.0, 1.0);
    // Finds the first segment whose upper stop is at or above t, so the stops must rise strictly,
    // or the division could be by zero. With stops at 0.3 and 0.55, t = 0.4 lies 0.1 / 0.25 = 0.4
    // of the way between their colours.
    for (std::size_t i = 1; i < N; ++i)
        if (t <= stops[i].first)
            return mix(stops[i - 1].second, stops[i].second,
                       (t - stops[i - 1].first) / (stops[i].first - stops[i - 1].first));
    return stops[N - 1].second;
}

std::string sizeText(const BlockShape& s) {
    // The products are taken in 64 bits, and they give the size after enlarged(), not the size of
    // the block grid.
    const std::string size = intText(std::int64_t{s.width} * s.zoom) + " x " +
                             intText(std::int64_t{s.height} * s.zoom) + " pixels, ";
    if (s.zoom > 1) return size + intText(s.zoom) + " x " + intText(s.zoom) + " pixels per cell";
    return size + intText(s.factor) + " x " + intText(s.factor) +
           (s.factor == 1 ? " cell" : " cells") + " per pixel";
}

}  // namespace

const std::vector<Rgb>& basinPalette() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<Rgb> palette = [] {
        auto distance = [](Rgb a, Rgb b) {
            const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
            return std::sqrt(dr * dr + dg * dg + db * db);
        };
        // Colours told apart at a glance first (a list made for maps), then a grid of
        // channel levels 115 apart for basins with many neighbours.
        std::vector<Rgb> candidates = {{230, 25, 75},   {60, 180, 75},   {255, 225, 25},
                                       {0, 130, 200},   {145, 30, 180},  {70, 240, 240},
                                       {240, 50, 230},  {250, 190, 212}, {128, 0, 0},
                                       {170, 255, 195}, {128, 128, 0},   {0, 0, 128}};
        const std::uint8_t levels[3] = {20, 135, 250};
        for (std::uint8_t r : levels)
            for (std::uint8_t g : levels)
                for (std::uint8_t b : levels)
                    candidates.push_back({r, g, b});
        std::vector<Rgb> chosen;
        auto farFrom = [&](Rgb c, Rgb other) { return distance(c, other) >= kBasinColourDistance; };
        // Greedy, so the order of the candidates decides which survive: {20, 20, 20} is dropped
        // for lying about 35 from the outlet black, {135, 135, 135} for lying 12 from the grey.
        // kCatchmentMark is not tested here; {20, 250, 20}, which is close to it, drops out for
        // being about 97.6 from {60, 180, 75}. Check that again when changing the list or the
        // distance.
        for (Rgb c : candidates)
            if (farFrom(c, kNoDataGrey) && farFrom(c, kOutletMark) &&
                std::all_of(chosen.begin(), chosen.end(), [&](Rgb k) { return farFrom(c, k); }))
                chosen.push_back(c);
        return chosen;
    }();
    return palette;
}

std::vector<Rgb> basinColours(const RiverNumberBlocks& riverNum) {
    const BlockShape& s = riverNum.shape;
    // Taken from the blocks, not the cells: a river that wins no block may have a higher number,
    // and it gets no entry here.
    std::int32_t maxNumber = 0;
    for (std::int32_t n : riverNum.number)
        maxNumber = std::max(maxNumber, n);
    // Pairs of different basins side by side or corner to corner, as (larger, smaller).
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    auto pair = [&](std::int32_t a, std::int32_t b) {
        // The larger number goes first because that is the basin coloured later, the one that has
        // to look at the other's choice. Blocks without a river put no constraint on their
        // neighbours.
        if (a != b && a > 0 && b > 0) pairs.emplace_back(std::max(a, b), std::min(a, b));
    };
    for (std::int32_t y = 0; y < s.height; ++y) {
        for (std::int32_t x = 0; x < s.width; ++x) {
            const std::int32_t n = riverNum.number[s.pixel(x, y)];
            // Looking right, down and along the two lower diagonals is enough: the other four
            // neighbours have already met this block from their side.
            if (x + 1 < s.width) pair(n, riverNum.number[s.pixel(x + 1, y)]);
            if (y + 1 < s.height) {
                pair(n, riverNum.number[s.pixel(x, y + 1)]);
                if (x + 1 < s.width) pair(n, riverNum.number[s.pixel(x + 1, y + 1)]);
                if (x > 0) pair(n, riverNum.number[s.pixel(x - 1, y + 1)]);
            }
        }
    }
    // Sorting groups the pairs by their larger number, which the single pass below depends on; a
    // long shared border shrinks to one pair.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

    const std::vector<Rgb>& palette = basinPalette();
    std::vector<int> choice(static_cast<std::size_t>(maxNumber) + 1, 0);
    std::vector<char> taken(palette.size());
    std::size_t next = 0;  // pairs are sorted by their larger number
    for (std::int32_t n = 1; n <= maxNumber; ++n) {
        std::fill(taken.begin(), taken.end(), 0);
        // Every partner here is smaller than n and so already has its colour. With the pairs
        // (3,1), (3,2) and (4,3), basins 1 and 2 both take colour 0, basin 3 takes colour 1, and
        // basin 4 sees just basin 3 and takes colour 0 again.
        for (; next < pairs.size() && pairs[next].first == n; ++next)
            taken[static_cast<std::size_t>(choice[static_cast<std::size_t>(pairs[next].second)])] =
                1;
        std::size_t c = 0;
        while (c < palette.size() && taken[c])
            ++c;
        // More neighbours than colours: reuse, in turn, so that the mix stays even.
        choice[static_cast<std::size_t>(n)] =
            static_cast<int>(c < palette.size() ? c : static_cast<std::size_t>(n) % palette.size());
    }
    // Entry 0 stays grey, so basinsPicture can look up blocks without a river number like the
    // others.
    std::vector<Rgb> colours(choice.size(), kNoDataGrey);
    for (std::size_t n = 1; n < choice.size(); ++n)
        colours[n] = palette[static_cast<std::size_t>(choice[n])];
    return colours;
}

std::vector<std::size_t> catchmentMarks(const AccumulationBlocks& mask, std::int32_t row,
                                        std::int32_t col) {
    const BlockShape& s = mask.shape;
    const std::int32_t zoom = s.zoom;
    const std::int32_t width = s.width * zoom, height = s.height * zoom;
    // Works on enlarged pixels and maps them back to blocks by division. Positions outside the
    // picture count as outside the catchment, so the outline is closed along the picture's edge
    // too.
    auto in = [&](std::int32_t x, std::int32_t y) {
        return x >= 0 && y >= 0 && x < width && y < height &&
               mask.largest[s.pixel(x / zoom, y / zoom)] > 0;
    };
    std::vector<std::size_t> marks;
    auto mark = [&](std::int32_t x, std::int32_t y) {
        marks.push_back(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(x));
    };
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            if (in(x, y) && (!in(x - 1, y) || !in(x + 1, y) || !in(x, y - 1) || !in(x, y + 1)))
                mark(x, y);
    // A ring two pixels out from the gauge's block, so that the cell itself stays seen.
    const std::int32_t x0 = col / s.factor * zoom - 2, y0 = row / s.factor * zoom - 2;
    const std::int32_t side = zoom + 4;
    // Draws the four sides in one pass. Corners are added more than once, and ring pixels may
    // repeat outline pixels, so the marks are not unique; parts beyond the picture are left out.
    for (std::int32_t i = 0; i < side; ++i) {
        for (const auto& [x, y] : {std::pair{x0 + i, y0}, std::pair{x0 + i, y0 + side - 1},
                                   std::pair{x0, y0 + i}, std::pair{x0 + side - 1, y0 + i}})
            if (x >= 0 && y >= 0 && x < width && y < height) mark(x, y);
    }
    return marks;
}

Picture enlarged(const Picture& picture, std::int32_t zoom) {
    if (zoom <= 1) return picture;
    Picture out(picture.width * zoom, picture.height * zoom);
    for (std::int32_t y = 0; y < out.height; ++y)
        for (std::int32_t x = 0; x < out.width; ++x)
            out.set(x, y, picture.at(x / zoom, y / zoom));
    return out;
}

Picture riversPicture(const AccumulationBlocks& flowAcc, const Relief& relief,
                      std::string& legend) {
    const BlockShape& s = flowAcc.shape;
    // Starting at 1 keeps the logarithm defined, and zero, for a grid without any accumulation.
    std::int32_t maxAcc = 1;
    bool anyAcc = false;
    for (std::int32_t v : flowAcc.largest)
        maxAcc = std::max(maxAcc, v), anyAcc = anyAcc || v > 0;
    // A relief of another size cannot be indexed by the same pixels; the ground is then drawn at
    // full brightness.
    const bool shaded = relief.shape.width == s.width && relief.shape.height == s.height &&
                        relief.shade.size() == s.pixels();
    const std::pair<double, Rgb> river[] = {
        {0.0, {150, 200, 250}}, {0.5, {40, 110, 210}}, {1.0, {8, 40, 140}}};
    const Rgb land{236, 230, 214};
    const double logMax = std::log(static_cast<double>(maxAcc));
    // Most pixels hold small accumulations: their logarithms come from a table.
    std::vector<double> logOf(static_cast<std::size_t>(std::min(maxAcc, 4096)) + 1);
    for (std::size_t acc = 1; acc < logOf.size(); ++acc)
        logOf[acc] = std::log(static_cast<double>(acc));
    Picture picture(s.width, s.height);
    for (std::int32_t y = 0; y < s.height; ++y) {
        for (std::int32_t x = 0; x < s.width; ++x) {
            const std::int32_t acc = flowAcc.largest[s.pixel(x, y)];
            if (acc == 0) {
                picture.set(x, y, kNoDataGrey);
                continue;
            }
            const Rgb ground =
                scaled(land, 0.8 + 0.2 * (shaded ? relief.shade[s.pixel(x, y)] : 1.0));
            const double logAcc = static_cast<std::size_t>(acc) < logOf.size()
                                      ? logOf[static_cast<std::size_t>(acc)]
                                      : std::log(static_cast<double>(acc));
            // If the maximum is 1, logMax is 0 and everything stays ground. With a maximum of
            // 10000, 6 cells give t = 0.19 and plain ground, while 100 cells give t = 0.5, where
            // the weight reaches 1 and the river colour covers the ground.
            const double t = logMax > 0 ? logAcc / logMax : 0;
            // Below a fifth of the range the river colour has no weight: the ground as it is.
            picture.set(x, y, t <= 0.2 ? ground : mix(ground, ramp(river, t), (t - 0.2) / 0.3));
        }
    }
    legend = "rivers.png: " + sizeText(s) + "; " +
             (anyAcc ? "flow accumulation 1 to " + intText(maxAcc) +
                           " cells on a logarithmic ramp, light to dark blue, over a light "
                           "terrain shade"
                     : std::string("no flow accumulation anywhere")) +
             "; no data grey";
    return enlarged(picture, s.zoom);
}

Picture basinsPicture(const RiverNumberBlocks& riverNum, const std::vector<Outlet>& outlets,
                      std::string& legend) {
    const BlockShape& s = riverNum.shape;
    Picture picture(s.width, s.height);
    const std::vector<Rgb> colours = basinColours(riverNum);
    std::int32_t maxNumber = static_cast<std::int32_t>(colours.size()) - 1;
    for (std::int32_t y = 0; y < s.height; ++y)
        for (std::int32_t x = 0; x < s.width; ++x)
            picture.set(x, y, colours[static_cast<std::size_t>(riverNum.number[s.pixel(x, y)])]);
    std::int32_t basins = 0;
    for (const Outlet& outlet : outlets) {
        // An outlet's basin can be outvoted in every block and be absent from the colours, so the
        // legend's highest number also takes in the outlets.
        maxNumber = std::max(maxNumber, outlet.riverNum);
        ++basins;
        // An outlet outside the grid still counts as a basin but is not drawn. Outlets falling in
        // the same block share one black pixel.
        if (outlet.row >= 0 && outlet.row < s.rows && outlet.col >= 0 && outlet.col < s.cols)
            picture.set(outlet.col / s.factor, outlet.row / s.factor, kOutletMark);
    }
    legend = "basins.png: " + sizeText(s) + "; " +
             (basins > 0 ? intText(basins) + (basins == 1 ? " basin" : " basins") +
                               " (river numbers 1 to " + intText(maxNumber) +
                               "), neighbouring basins in different colours; outlets black"
                         : std::string("no basins")) +
             "; no river number grey";
    return enlarged(picture, s.zoom);
}

Picture terrainPicture(const Relief& relief, std::string& legend) {
    const BlockShape& s = relief.shape;
    const Raster<float>& z = relief.elevation;
    // The reversed infinities survive when no block has data, which makes low <= high false for
    // the legend below.
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    for (float v : z)
        if (!std::isnan(v)) low = std::min(low, v), high = std::max(high, v);
    const std::pair<double, Rgb> tint[] = {{0.0, {70, 140, 80}},
                                           {0.3, {170, 195, 110}},
                                           {0.55, {215, 190, 120}},
                                           {0.8, {160, 115, 80}},
                                           {1.0, {245, 245, 245}}};
    Picture picture(s.width, s.height);
    for (std::int32_t y = 0; y < s.height; ++y) {
        for (std::int32_t x = 0; x < s.width; ++x) {
            const std::size_t i = s.pixel(x, y);
            if (std::isnan(z[i])) {
                picture.set(x, y, kNoDataGrey);
                continue;
            }
            // Flat terrain would divide zero by zero, so it takes the middle of the ramp.
            const double t = high > low ? (z[i] - low) / (high - low) : 0.5;
            // Shade from 0 to 1 becomes a brightness from 0.45 to 1.05; fully lit slopes come out
            // slightly brighter than their tint.
            picture.set(x, y, scaled(ramp(tint, t), 0.45 + 0.6 * relief.shade[i]));
        }
    }
    const bool any = low <= high;
    legend = "terrain.png: " + sizeText(s) + "; " +
             (any ? "elevation " + floatText(low) + " to " + floatText(high) +
                        ", green (low) to white (high), lit from the north-west"
                  : std::string("no elevation data")) +
             "; no data grey";
    return enlarged(picture, s.zoom);
}

}  // namespace topoprep::view
