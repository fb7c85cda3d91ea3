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
    const auto whole = static_cast<long>(v);
    // Added, not branched on: which way a channel rounds is a coin toss per pixel.
    return whole + static_cast<long>(v - static_cast<double>(whole) >= 0.5);
}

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
        return static_cast<std::uint8_t>(std::min(roundNonNegative(x * f), 255L));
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

std::string sizeText(const BlockShape& s) {
    return intText(s.width) + " x " + intText(s.height) + " pixels, " + intText(s.factor) + " x " +
           intText(s.factor) + (s.factor == 1 ? " cell" : " cells") + " per pixel";
}

}  // namespace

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
    auto channel = [m](double v) {
        return static_cast<std::uint8_t>(roundNonNegative(std::max(0.0, (v + m) * 255)));
    };
    return {channel(r), channel(g), channel(b)};
}

Picture riversPicture(const AccumulationBlocks& flowAcc, const Relief& relief,
                      std::string& legend) {
    const BlockShape& s = flowAcc.shape;
    std::int32_t maxAcc = 1;
    for (std::int32_t v : flowAcc.largest)
        maxAcc = std::max(maxAcc, v);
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
            const double t = logMax > 0 ? logAcc / logMax : 0;
            // Below a fifth of the range the river colour has no weight: the ground as it is.
            picture.set(x, y, t <= 0.2 ? ground : mix(ground, ramp(river, t), (t - 0.2) / 0.3));
        }
    }
    legend = "rivers.png: " + sizeText(s) + "; flow accumulation 1 to " + intText(maxAcc) +
             " cells on a logarithmic ramp, light to dark blue, over a light terrain shade; no "
             "data grey";
    return picture;
}

Picture basinsPicture(const RiverNumberBlocks& riverNum, const std::vector<Outlet>& outlets,
                      std::string& legend) {
    const BlockShape& s = riverNum.shape;
    Picture picture(s.width, s.height);
    std::int32_t maxNumber = 0;
    std::int32_t lastNumber = 0;  // a basin's pixels mostly follow one another
    Rgb lastColour = kNoDataGrey;
    for (std::int32_t y = 0; y < s.height; ++y) {
        for (std::int32_t x = 0; x < s.width; ++x) {
            const std::int32_t n = riverNum.number[s.pixel(x, y)];
            maxNumber = std::max(maxNumber, n);
            if (n != lastNumber) lastNumber = n, lastColour = n == 0 ? kNoDataGrey : basinColour(n);
            picture.set(x, y, lastColour);
        }
    }
    std::int32_t basins = 0;
    for (const Outlet& outlet : outlets) {
        maxNumber = std::max(maxNumber, outlet.riverNum);
        ++basins;
        if (outlet.row >= 0 && outlet.row < s.rows && outlet.col >= 0 && outlet.col < s.cols)
            picture.set(outlet.col / s.factor, outlet.row / s.factor, kOutletMark);
    }
    legend = "basins.png: " + sizeText(s) + "; " + intText(basins) +
             " basins (river numbers 1 to " + intText(maxNumber) +
             "), each in its own colour; outlets black; no river number grey";
    return picture;
}

Picture terrainPicture(const Relief& relief, std::string& legend) {
    const BlockShape& s = relief.shape;
    const Raster<float>& z = relief.elevation;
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
            const double t = high > low ? (z[i] - low) / (high - low) : 0.5;
            picture.set(x, y, scaled(ramp(tint, t), 0.45 + 0.6 * relief.shade[i]));
        }
    }
    const bool any = low <= high;
    legend = "terrain.png: " + sizeText(s) + "; elevation " +
             (any ? floatText(low) : std::string("-")) + " to " +
             (any ? floatText(high) : std::string("-")) +
             ", green (low) to white (high), lit from the north-west; no data grey";
    return picture;
}

}  // namespace topoprep::view
