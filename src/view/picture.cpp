#include "view/picture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

#include "output/number_format.h"

namespace topoprep::view {

namespace {

constexpr float kNoDataElevation = -9999.0f;

struct Reduced {
    std::int32_t factor;
    std::int32_t width;
    std::int32_t height;
};

Reduced reducedSize(std::int32_t rows, std::int32_t cols) {
    const std::int32_t f = reductionFactor(rows, cols);
    return {f, (cols + f - 1) / f, (rows + f - 1) / f};
}

// Calls visit(row, col) for the cells of the block of pixel (x, y).
template <class Visit>
void forBlock(const Reduced& r, std::int32_t rows, std::int32_t cols, std::int32_t x,
              std::int32_t y, Visit visit) {
    const std::int32_t rowEnd = std::min(rows, (y + 1) * r.factor);
    const std::int32_t colEnd = std::min(cols, (x + 1) * r.factor);
    for (std::int32_t row = y * r.factor; row < rowEnd; ++row)
        for (std::int32_t col = x * r.factor; col < colEnd; ++col)
            visit(row, col);
}

// Mean elevation of each block's cells with data (NaN where none has).
std::vector<float> reducedElevation(const ResultGrid<float>& elevation, const Reduced& r) {
    std::vector<float> out(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height));
    for (std::int32_t y = 0; y < r.height; ++y) {
        for (std::int32_t x = 0; x < r.width; ++x) {
            double sum = 0;
            int count = 0;
            forBlock(r, elevation.rows(), elevation.cols(), x, y,
                     [&](std::int32_t row, std::int32_t col) {
                         const float e = elevation.at(row, col);
                         if (e != kNoDataElevation && std::isfinite(e)) sum += e, ++count;
                     });
            out[static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) +
                static_cast<std::size_t>(x)] = count > 0 ? static_cast<float>(sum / count)
                                                         : std::numeric_limits<float>::quiet_NaN();
        }
    }
    return out;
}

// Hillshade in [0, 1] (light from the north-west, 45 degrees up) of a reduced elevation
// raster whose pixels are `metres` wide north-south and `metres * cosLat` east-west.
std::vector<float> hillshade(const std::vector<float>& z, const Reduced& r, double metres,
                             double cosLat) {
    std::vector<float> shade(z.size(), 1.0f);
    auto at = [&](std::int32_t x, std::int32_t y, float centre) {
        x = std::clamp(x, 0, r.width - 1);
        y = std::clamp(y, 0, r.height - 1);
        const float v = z[static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) +
                          static_cast<std::size_t>(x)];
        return std::isnan(v) ? centre : v;
    };
    const double azimuth = 315.0 * std::numbers::pi / 180.0;
    const double altitude = 45.0 * std::numbers::pi / 180.0;
    for (std::int32_t y = 0; y < r.height; ++y) {
        for (std::int32_t x = 0; x < r.width; ++x) {
            const float c = z[static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) +
                              static_cast<std::size_t>(x)];
            if (std::isnan(c)) continue;
            // Horn's gradient; y grows southward.
            const double dzdx =
                ((at(x + 1, y - 1, c) + 2 * at(x + 1, y, c) + at(x + 1, y + 1, c)) -
                 (at(x - 1, y - 1, c) + 2 * at(x - 1, y, c) + at(x - 1, y + 1, c))) /
                (8 * metres * cosLat);
            const double dzdy =
                ((at(x - 1, y - 1, c) + 2 * at(x, y - 1, c) + at(x + 1, y - 1, c)) -
                 (at(x - 1, y + 1, c) + 2 * at(x, y + 1, c) + at(x + 1, y + 1, c))) /
                (8 * metres);  // toward the north
            const double slope = std::atan(std::hypot(dzdx, dzdy));
            const double aspect =
                std::atan2(dzdx, dzdy);  // direction of steepest ascent, from north
            const double lit = std::cos(altitude) * std::cos(slope) +
                               std::sin(altitude) * std::sin(slope) *
                                   std::cos(azimuth - aspect - std::numbers::pi);
            shade[static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) +
                  static_cast<std::size_t>(x)] = static_cast<float>(std::clamp(lit, 0.0, 1.0));
        }
    }
    return shade;
}

Rgb mix(Rgb a, Rgb b, double t) {
    auto channel = [t](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(std::lround(x + (y - x) * std::clamp(t, 0.0, 1.0)));
    };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

Rgb scaled(Rgb c, double f) {
    auto channel = [f](std::uint8_t x) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(x * f), 0L, 255L));
    };
    return {channel(c.r), channel(c.g), channel(c.b)};
}

// A piecewise-linear ramp over t in [0, 1].
template <std::size_t N>
Rgb ramp(const std::pair<double, Rgb> (&stops)[N], double t) {
    t = std::clamp(t, 0.0, 1.0);
    for (std::size_t i = 1; i < N; ++i)
        if (t <= stops[i].first)
            return mix(stops[i - 1].second, stops[i].second,
                       (t - stops[i - 1].first) / (stops[i].first - stops[i - 1].first));
    return stops[N - 1].second;
}

std::string sizeText(const Reduced& r) {
    return intText(r.width) + " x " + intText(r.height) + " pixels, " + intText(r.factor) + " x " +
           intText(r.factor) + (r.factor == 1 ? " cell" : " cells") + " per pixel";
}

bool isAccumulation(std::int32_t v, std::int32_t nodata) {
    return v >= 1 && v != nodata;
}

}  // namespace

Relief reliefOf(const ResultGrid<float>& elevation) {
    const Reduced r = reducedSize(elevation.rows(), elevation.cols());
    Relief relief{r.factor, r.width, r.height, reducedElevation(elevation, r), {}};
    const double metres = elevation.header.cellsize * 3600 * 30.87 * r.factor;
    const double latitude =
        elevation.header.yllcorner + elevation.rows() * elevation.header.cellsize / 2;
    relief.shade = hillshade(relief.elevation, r, std::max(metres, 1e-9),
                             std::max(std::cos(latitude * std::numbers::pi / 180), 0.01));
    return relief;
}

std::int32_t reductionFactor(std::int32_t rows, std::int32_t cols) {
    const std::int32_t side = std::max({rows, cols, 1});
    return (side + kMaxSide - 1) / kMaxSide;
}

Rgb basinColour(std::int32_t riverNum) {
    const double hue = std::fmod(riverNum * 0.6180339887498949, 1.0) * 6;
    const double saturation = riverNum % 3 == 0 ? 0.45 : riverNum % 3 == 1 ? 0.65 : 0.85;
    const double value = riverNum % 2 == 0 ? 0.95 : 0.78;
    const double c = value * saturation;
    const double x = c * (1 - std::fabs(std::fmod(hue, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(hue)) {
        case 0:
            r = c, g = x;
            break;
        case 1:
            r = x, g = c;
            break;
        case 2:
            g = c, b = x;
            break;
        case 3:
            g = x, b = c;
            break;
        case 4:
            r = x, b = c;
            break;
        default:
            r = c, b = x;
            break;
    }
    const double m = value - c;
    auto channel = [m](double v) { return static_cast<std::uint8_t>(std::lround((v + m) * 255)); };
    return {channel(r), channel(g), channel(b)};
}

Picture riversPicture(const ResultGrid<std::int32_t>& flowAcc, const Relief& relief,
                      std::string& legend) {
    const Reduced r = reducedSize(flowAcc.rows(), flowAcc.cols());
    const std::int32_t nodata = flowAcc.header.nodata;
    std::int32_t maxAcc = 1;
    for (std::int32_t v : flowAcc.values)
        if (isAccumulation(v, nodata)) maxAcc = std::max(maxAcc, v);
    const bool shaded =
        relief.width == r.width && relief.height == r.height && !relief.shade.empty();
    const std::vector<float>& shade = relief.shade;
    const std::pair<double, Rgb> river[] = {
        {0.0, {150, 200, 250}}, {0.5, {40, 110, 210}}, {1.0, {8, 40, 140}}};
    const Rgb land{236, 230, 214};
    const double logMax = std::log(static_cast<double>(maxAcc));
    Picture picture(r.width, r.height);
    for (std::int32_t y = 0; y < r.height; ++y) {
        for (std::int32_t x = 0; x < r.width; ++x) {
            // The largest accumulation of the block, so that rivers stay connected.
            std::int32_t acc = 0;
            forBlock(r, flowAcc.rows(), flowAcc.cols(), x, y,
                     [&](std::int32_t row, std::int32_t col) {
                         const std::int32_t v = flowAcc.at(row, col);
                         if (isAccumulation(v, nodata)) acc = std::max(acc, v);
                     });
            if (acc == 0) {
                picture.set(x, y, kNoDataGrey);
                continue;
            }
            const double s =
                shaded ? shade[static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) +
                               static_cast<std::size_t>(x)]
                       : 1.0;
            const Rgb ground = scaled(land, 0.8 + 0.2 * s);
            const double t = logMax > 0 ? std::log(static_cast<double>(acc)) / logMax : 0;
            picture.set(x, y, mix(ground, ramp(river, t), (t - 0.2) / 0.3));
        }
    }
    legend = "rivers.png: " + sizeText(r) + "; flow accumulation 1 to " + intText(maxAcc) +
             " cells on a logarithmic ramp, light to dark blue, over a light terrain shade; no "
             "data grey";
    return picture;
}

Picture basinsPicture(const ResultGrid<std::int32_t>& riverNum, const std::vector<Outlet>& outlets,
                      std::string& legend) {
    const Reduced r = reducedSize(riverNum.rows(), riverNum.cols());
    const std::int32_t nodata = riverNum.header.nodata;
    Picture picture(r.width, r.height);
    std::int32_t maxNumber = 0;
    std::unordered_map<std::int32_t, int> counts;
    for (std::int32_t y = 0; y < r.height; ++y) {
        for (std::int32_t x = 0; x < r.width; ++x) {
            // The most frequent river number of the block (the smallest on a tie).
            counts.clear();
            forBlock(r, riverNum.rows(), riverNum.cols(), x, y,
                     [&](std::int32_t row, std::int32_t col) {
                         const std::int32_t v = riverNum.at(row, col);
                         if (v >= 1 && v != nodata) ++counts[v];
                     });
            std::int32_t best = 0;
            int bestCount = 0;
            for (const auto& [number, count] : counts)
                if (count > bestCount || (count == bestCount && number < best))
                    best = number, bestCount = count;
            maxNumber = std::max(maxNumber, best);
            picture.set(x, y, best == 0 ? kNoDataGrey : basinColour(best));
        }
    }
    std::int32_t basins = 0;
    for (const Outlet& outlet : outlets) {
        maxNumber = std::max(maxNumber, outlet.riverNum);
        ++basins;
        if (outlet.row >= 0 && outlet.row < riverNum.rows() && outlet.col >= 0 &&
            outlet.col < riverNum.cols())
            picture.set(outlet.col / r.factor, outlet.row / r.factor, kOutletMark);
    }
    legend = "basins.png: " + sizeText(r) + "; " + intText(basins) +
             " basins (river numbers 1 to " + intText(maxNumber) +
             "), each in its own colour; outlets black; no river number grey";
    return picture;
}

Picture terrainPicture(const Relief& relief, std::string& legend) {
    const Reduced r{relief.factor, relief.width, relief.height};
    const std::vector<float>& z = relief.elevation;
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    for (float v : z)
        if (!std::isnan(v)) low = std::min(low, v), high = std::max(high, v);
    const std::vector<float>& shade = relief.shade;
    const std::pair<double, Rgb> tint[] = {{0.0, {70, 140, 80}},
                                           {0.3, {170, 195, 110}},
                                           {0.55, {215, 190, 120}},
                                           {0.8, {160, 115, 80}},
                                           {1.0, {245, 245, 245}}};
    Picture picture(r.width, r.height);
    for (std::int32_t y = 0; y < r.height; ++y) {
        for (std::int32_t x = 0; x < r.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) +
                                  static_cast<std::size_t>(x);
            if (std::isnan(z[i])) {
                picture.set(x, y, kNoDataGrey);
                continue;
            }
            const double t = high > low ? (z[i] - low) / (high - low) : 0.5;
            picture.set(x, y, scaled(ramp(tint, t), 0.45 + 0.6 * shade[i]));
        }
    }
    const bool any = low <= high;
    legend = "terrain.png: " + sizeText(r) + "; elevation " +
             (any ? floatText(low) : std::string("-")) + " to " +
             (any ? floatText(high) : std::string("-")) +
             ", green (low) to white (high), lit from the north-west; no data grey";
    return picture;
}

}  // namespace topoprep::view
