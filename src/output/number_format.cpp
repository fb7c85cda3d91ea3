#include "output/number_format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace topoprep {

namespace {

constexpr std::uint64_t kPow5[] = {1,
                                   5,
                                   25,
                                   125,
                                   625,
                                   3125,
                                   15625,
                                   78125,
                                   390625,
                                   1953125,
                                   9765625,
                                   48828125,
                                   244140625,
                                   1220703125,
                                   6103515625,
                                   30517578125,
                                   152587890625ULL,
                                   762939453125ULL,
                                   3814697265625ULL};

// Whether `value` (positive, finite) equals exactly (mantissa + 0.5) * 10^(exponent - 5),
// i.e. lies exactly halfway above the six-digit decimal mantissa * 10^(exponent - 5).
// The halfway point is the seven-digit decimal m7 * 10^j with m7 = mantissa * 10 + 5 and
// j = exponent - 6; a double can equal it only when it is exactly representable.
bool isTieAbove(double value, std::uint32_t mantissa, int exponent) {
    const std::uint64_t m7 = std::uint64_t{mantissa} * 10 + 5;  // odd
    const int j = exponent - 6;
    double tie;
    if (j >= 0) {
        // m7 * 10^j = (m7 * 5^j) * 2^j; exact when m7 * 5^j fits the 53-bit significand.
        if (j > 18) return false;
        const std::uint64_t scaled = m7 * kPow5[j];  // m7 < 2^24, 5^18 < 2^42: no overflow
        if (scaled >= (std::uint64_t{1} << 53)) return false;
        tie = std::ldexp(static_cast<double>(scaled), j);
    } else {
        // m7 / 10^-j = (m7 / 5^-j) * 2^j; exact only when 5^-j divides m7.
        if (-j > 18 || m7 % kPow5[-j] != 0) return false;
        tie = std::ldexp(static_cast<double>(m7 / kPow5[-j]), j);
    }
    return value == tie;
}

char* copyText(char* out, const char* text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

constexpr auto kTwoDigits = [] {
    struct Table {
        char text[200];
    } table{};
    for (int i = 0; i < 100; ++i) {
        table.text[2 * i] = static_cast<char>('0' + i / 10);
        table.text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return table;
}();

// Writes the six-digit decimal mantissa * 10^(exponent - 5) in general notation. May
// write up to 16 bytes however short the result; callers' buffers hold kMaxNumberChars.
char* emitSixDigits(char* out, std::uint32_t mantissa, int exponent) {
    char digits[16];
    std::memcpy(digits, kTwoDigits.text + 2 * (mantissa / 10000), 2);
    std::memcpy(digits + 2, kTwoDigits.text + 2 * (mantissa / 100 % 100), 2);
    std::memcpy(digits + 4, kTwoDigits.text + 2 * (mantissa % 100), 2);
    std::memset(digits + 6, '0', 10);
    int last = 5;  // last significant digit after trailing zeros are dropped
    while (last > 0 && digits[last] == '0')
        --last;

    if (exponent < -4 || exponent >= 6) {
        *out++ = digits[0];
        if (last > 0) {
            *out++ = '.';
            for (int i = 1; i <= last; ++i)
                *out++ = digits[i];
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) *out++ = '0';
        return std::to_chars(out, out + 4, magnitude).ptr;
    }
    if (exponent >= 0) {
        // The integer digits, then the point and the fraction if any digit is left.
        std::memcpy(out, digits, 8);
        if (last <= exponent) return out + exponent + 1;
        out[exponent + 1] = '.';
        std::memcpy(out + exponent + 2, digits + exponent + 1, 8);
        return out + last + 2;
    }
    // "0." and -exponent - 1 zeros before the digits.
    std::memcpy(out, "0.000000", 8);
    out += 1 - exponent;
    std::memcpy(out, digits, 8);
    return out + last + 1;
}

}  // namespace

char* formatInt(char* out, std::int64_t value) {
    return std::to_chars(out, out + kMaxNumberChars, value).ptr;
}

char* formatFloat(char* out, double value) {
    if (std::isnan(value)) return copyText(out, std::signbit(value) ? "-nan" : "nan");
    if (std::signbit(value)) {
        *out++ = '-';
        value = -value;
    }
    if (std::isinf(value)) return copyText(out, "inf");
    if (value == 0) {
        *out++ = '0';
        return out;
    }

    // Six significant digits, rounded to nearest with ties to even: "d.ddddde+XX".
    char sci[kMaxNumberChars];
    const char* sciEnd =
        std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 5).ptr;
    std::uint32_t mantissa = static_cast<std::uint32_t>(sci[0] - '0');
    for (int i = 2; i < 7; ++i)
        mantissa = mantissa * 10 + static_cast<std::uint32_t>(sci[i] - '0');
    int exponent = 0;
    std::from_chars(sci[8] == '+' ? sci + 9 : sci + 8, sciEnd, exponent);

    // A tie rounded to even went toward zero only when the kept last digit is even.
    if (mantissa % 2 == 0 && isTieAbove(value, mantissa, exponent)) {
        if (++mantissa == 1000000) {
            mantissa = 100000;
            ++exponent;
        }
    }

    return emitSixDigits(out, mantissa, exponent);
}

char* formatFloat32(char* out, float value) {
    // Floats from 1e-7 to below 1e6 are scaled by a power of ten of at most 10^12; their
    // 24-bit significand times 5^12 fits 53 bits, so the scaled value is exact and can be
    // rounded half away from zero directly.
    constexpr double kPow10[13] = {1e0, 1e1, 1e2, 1e3,  1e4,  1e5, 1e6,
                                   1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
    const double magnitude = std::fabs(static_cast<double>(value));
    if (!(magnitude >= 1e-7 && magnitude < 1e6)) return formatFloat(out, value);
    // floor(log10(2^e)) for the float's binary exponent e, as an integer product.
    const int binaryExponent =
        static_cast<int>((std::bit_cast<std::uint32_t>(value) >> 23) & 0xff) - 127;
    int scale = 5 - ((binaryExponent * 78913) >> 18);
    scale = std::clamp(scale, 0, 12);
    double scaled = magnitude * kPow10[scale];
    if (scaled >= 1e6 && scale > 0) scaled = magnitude * kPow10[--scale];
    if (scaled < 1e5 && scale < 12) scaled = magnitude * kPow10[++scale];
    if (scaled < 1e5 || scaled >= 1e6) return formatFloat(out, value);
    auto mantissa = static_cast<std::uint32_t>(scaled + 0.5);  // positive: truncation is floor
    int exponent = 5 - scale;
    if (mantissa == 1000000) {
        mantissa = 100000;
        ++exponent;
    }
    if (std::signbit(value)) *out++ = '-';
    return emitSixDigits(out, mantissa, exponent);
}

char* formatExact(char* out, double value) {
    return std::to_chars(out, out + kMaxNumberChars, value).ptr;
}

char* formatExact32(char* out, float value) {
    return std::to_chars(out, out + kMaxNumberChars, value).ptr;
}

char* formatFixed(char* out, double value, int decimals) {
    // Beyond 1e15 a fixed text would not fit; no distance of ours comes near.
    if (!(std::fabs(value) < 1e15)) return formatFloat(out, value);
    return std::to_chars(out, out + kMaxNumberChars, value, std::chars_format::fixed, decimals).ptr;
}

std::string intText(std::int64_t value) {
    char buffer[kMaxNumberChars];
    return std::string(buffer, formatInt(buffer, value));
}

std::string floatText(double value) {
    char buffer[kMaxNumberChars];
    return std::string(buffer, formatFloat(buffer, value));
}

std::string exactText(double value) {
    char buffer[kMaxNumberChars];
    return std::string(buffer, formatExact(buffer, value));
}

std::string fixedText(double value, int decimals) {
    char buffer[kMaxNumberChars];
    return std::string(buffer, formatFixed(buffer, value, decimals));
}

}  // namespace topoprep
