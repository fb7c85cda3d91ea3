#include "output/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace topoprep {
namespace {

struct FloatCase {
    double value;
    const char* text;
};

class FormatFloatTable : public ::testing::TestWithParam<FloatCase> {};

void PrintTo(const FloatCase& c, std::ostream* out) {
    *out << c.text;
}

TEST_P(FormatFloatTable, PrintsSixSignificantDigitsWithTiesAwayFromZero) {
    EXPECT_EQ(floatText(GetParam().value), GetParam().text) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatFloatTable,
    ::testing::Values(
        // zeros keep their sign; no data and plain values
        FloatCase{0.0, "0"}, FloatCase{-0.0, "-0"}, FloatCase{-9999.0, "-9999"},
        FloatCase{0.5, "0.5"}, FloatCase{483.0, "483"}, FloatCase{135.0279166667, "135.028"},
        FloatCase{0.000277777777777778, "0.000277778"}, FloatCase{1e6, "1e+06"},
        FloatCase{0.0001, "0.0001"}, FloatCase{1e-05, "1e-05"}, FloatCase{1e100, "1e+100"},
        FloatCase{1.5e-7, "1.5e-07"}, FloatCase{123456789.0, "1.23457e+08"},
        FloatCase{-123456789.0, "-1.23457e+08"}, FloatCase{3.4028234663852886e38, "3.40282e+38"},
        FloatCase{4.9406564584124654e-324, "4.94066e-324"},
        // exact ties on both sides of zero: away from zero (printf rounds to even)
        FloatCase{486000.5, "486001"}, FloatCase{-486000.5, "-486001"},
        FloatCase{486001.5, "486002"}, FloatCase{12345.25, "12345.3"},
        FloatCase{-12345.25, "-12345.3"}, FloatCase{12345.75, "12345.8"},
        FloatCase{0.001953125, "0.00195313"}, FloatCase{-0.001953125, "-0.00195313"},
        FloatCase{0.0009765625, "0.000976563"}, FloatCase{12345650.0, "1.23457e+07"},
        FloatCase{-12345650.0, "-1.23457e+07"}, FloatCase{999999.5, "1e+06"},
        FloatCase{-999999.5, "-1e+06"}, FloatCase{100000.5, "100001"},
        // near-ties are not ties
        FloatCase{12345.249999, "12345.2"}, FloatCase{486000.49, "486000"},
        // just below and above each notation boundary
        FloatCase{999999.0, "999999"}, FloatCase{999999.4, "999999"}, FloatCase{999999.6, "1e+06"},
        FloatCase{1000004.0, "1e+06"}, FloatCase{1000005.0, "1.00001e+06"},
        FloatCase{0.00009999994, "9.99999e-05"}, FloatCase{0.00009999996, "0.0001"},
        FloatCase{0.000100000, "0.0001"}, FloatCase{0.00010000049, "0.0001"},
        FloatCase{0.00010000051, "0.000100001"},
        // non-finite values, which valid input never produces
        FloatCase{std::numeric_limits<double>::infinity(), "inf"},
        FloatCase{-std::numeric_limits<double>::infinity(), "-inf"},
        FloatCase{std::numeric_limits<double>::quiet_NaN(), "nan"}));

TEST(FormatInt, PrintsPlainDecimal) {
    EXPECT_EQ(intText(0), "0");
    EXPECT_EQ(intText(-9999), "-9999");
    EXPECT_EQ(intText(2147483647), "2147483647");
    EXPECT_EQ(intText(-2147483648LL), "-2147483648");
    EXPECT_EQ(intText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(FormatFixed, PrintsTheGivenDecimalsAndFallsBackBeyondItsRange) {
    EXPECT_EQ(fixedText(39.9224, 1), "39.9");
    EXPECT_EQ(fixedText(0, 1), "0.0");
    EXPECT_EQ(fixedText(755.96, 1), "756.0");
    EXPECT_EQ(fixedText(-0.04, 1), "-0.0");
    EXPECT_EQ(fixedText(123456789012345.0, 2), "123456789012345.00");
    EXPECT_EQ(fixedText(1e300, 6), "1e+300");
    EXPECT_EQ(fixedText(std::numeric_limits<double>::infinity(), 1), "inf");
}

// Reference: glibc prints the exact decimal expansion of a double at any precision; round
// it to six digits by hand, ties away from zero, and let printf lay out that 6-digit value.
std::string referenceFormat(double value) {
    static char exact[1200];
    std::snprintf(exact, sizeof exact, "%.900e", std::fabs(value));
    std::string digits;
    digits += exact[0];
    digits.append(exact + 2, 900);
    int exponent = std::atoi(std::strchr(exact, 'e') + 1);
    std::string kept = digits.substr(0, 6);
    if (digits[6] >= '5') {  // half and above, ties included, go away from zero
        int i = 5;
        while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
            kept[static_cast<std::size_t>(i--)] = '0';
        if (i < 0) {
            kept = "100000";
            ++exponent;
        } else {
            ++kept[static_cast<std::size_t>(i)];
        }
    }
    const std::string rounded = (std::signbit(value) ? "-" : "") + kept.substr(0, 1) + "." +
                                kept.substr(1) + "e" + std::to_string(exponent);
    char out[64];
    std::snprintf(out, sizeof out, "%.6g", std::strtod(rounded.c_str(), nullptr));
    return out;
}

TEST(FormatFloat, MatchesExactRoundingOnRandomDoublesAndFloats) {
    std::mt19937_64 random(12345);
    std::uniform_int_distribution<int> exponent(-60, 60);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    for (int i = 0; i < 20000; ++i) {
        double value = mantissa(random) * std::pow(10.0, exponent(random));
        if (i % 2 == 1) value = static_cast<float>(value / 1e25);  // widened floats, as in grids
        if (i % 3 == 0) value = -value;
        ASSERT_EQ(floatText(value), referenceFormat(value)) << value;
    }
}

TEST(FormatFloat, MatchesExactRoundingOnManufacturedTies) {
    // n + 0.5 and n + 0.25 for six- and five-digit n, and binary fractions: all exact ties.
    std::mt19937 random(7);
    for (int i = 0; i < 5000; ++i) {
        const double n = std::uniform_int_distribution<int>(10000, 999999)(random);
        for (double value : {n + 0.5, -(n + 0.5), n / 10 + 0.25, std::ldexp(n, -12)}) {
            ASSERT_EQ(floatText(value), referenceFormat(value)) << value;
        }
    }
}

}  // namespace
}  // namespace topoprep

namespace topoprep {
namespace {

std::string float32Text(float value) {
    char buffer[kMaxNumberChars];
    return std::string(buffer, formatFloat32(buffer, value));
}

TEST(FormatFloat32, AgreesWithTheDoubleFormatterOnEveryKindOfFloat) {
    std::mt19937 random(99);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 300000; ++i) {
        std::uint32_t b = bits(random);
        float value;
        std::memcpy(&value, &b, 4);
        if (i % 2 == 0)
            value = std::ldexp(1.0f + static_cast<float>(b % 1000) / 1000,
                               static_cast<int>(b % 50) - 25);
        if (!std::isfinite(value)) continue;
        ASSERT_EQ(float32Text(value), floatText(value)) << value;
    }
    // Exact ties, and the neighbours of every boundary of the fast path and the notations.
    for (int n = 100000; n < 1000000; n += 7) {
        for (float value : {n + 0.5f, (n / 10) + 0.25f, n / 16.0f, n / 1024.0f}) {
            ASSERT_EQ(float32Text(value), floatText(value)) << value;
            ASSERT_EQ(float32Text(-value), floatText(-value)) << value;
        }
    }
    for (float edge :
         {1e-7f, 1e-5f, 1e-4f, 0.1f, 1.0f, 1e5f, 999999.5f, 1e6f, 99999.95f, 0.00009999995f}) {
        float below = edge, above = edge;
        for (int step = 0; step < 64; ++step) {
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, 1e30f);
            ASSERT_EQ(float32Text(below), floatText(below)) << below;
            ASSERT_EQ(float32Text(above), floatText(above)) << above;
        }
    }
    for (float special : {0.0f, -0.0f, -9999.0f, 3.4028235e38f, 1.4e-45f})
        EXPECT_EQ(float32Text(special), floatText(special));
}

// Away from exact ties the system's rounding is printf's: both formatters must agree with
// "%g" on every float that does not lie exactly halfway between two six-digit results.
TEST(FormatFloat32, AgreesWithPrintfAwayFromTies) {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> bits;
    int compared = 0;
    for (int i = 0; i < 300000; ++i) {
        const std::uint32_t b = bits(random);
        float value;
        std::memcpy(&value, &b, 4);
        if (!std::isfinite(value)) continue;
        char exact[64];
        std::snprintf(exact, sizeof exact, "%.40e", static_cast<double>(value));
        // d.ddddd|5000...: the seventh significant digit a 5 and nothing after it
        const std::string digits = std::string(exact, std::strchr(exact, 'e'));
        const std::size_t point = digits.find('.');
        const std::string tail = digits.substr(point + 6);
        if (tail.find_first_not_of('0', 1) == std::string::npos && tail[0] == '5') continue;
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g", static_cast<double>(value));
        ASSERT_EQ(float32Text(value), expected) << exact;
        ++compared;
    }
    EXPECT_GT(compared, 250000);
}

}  // namespace
}  // namespace topoprep
