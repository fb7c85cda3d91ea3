// The one tokenizer of all numeric input: a file read in large blocks and cut into
// white-space-delimited tokens (blank, tab, CR, LF), each token taken whole, and the
// parsers that turn a whole token into a 32-bit integer, a 32-bit float or a double.
//
// Grammar: an integer is an optional sign and decimal digits; a float is an optional sign,
// digits with an optional point and fraction (".75" and "5." are valid) and an optional
// exponent. "nan", "inf", hexadecimal forms and trailing characters are invalid. Floats
// are parsed straight to their own width, never through a wider type.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace topoprep {

enum class ParseStatus { ok, invalid, outOfRange };
// The outcome of reading one number from a file.
enum class ReadStatus { ok, missing, invalid, outOfRange };

// An integer beyond 32 bits is out of range.
ParseStatus parseInt32(std::string_view token, std::int32_t& value);
// A value that overflows to infinity is out of range; one that underflows becomes the
// nearest float (zero or subnormal) with the token's sign.
ParseStatus parseFloat(std::string_view token, float& value);
ParseStatus parseDouble(std::string_view token, double& value);

// The outcome of reading a number whose token parsed with `status`.
inline ReadStatus readStatusOf(ParseStatus status) {
    return status == ParseStatus::ok        ? ReadStatus::ok
           : status == ParseStatus::invalid ? ReadStatus::invalid
                                            : ReadStatus::outOfRange;
}
// How messages word a failed read: "is missing.", "is out of range." or "is not a valid
// number.".
const char* problemText(ReadStatus status);

// Whether the token is an optional sign followed by one or more decimal digits.
bool isIntegerToken(std::string_view token);

inline constexpr std::size_t kReadBlockSize = std::size_t{1} << 20;
// The longest token read: a longer one is invalid, and the data end after it.
inline constexpr std::size_t kMaxTokenBytes = 4096;

struct TokenReader {
    // The block size is a parameter so that tests can cut tokens across blocks.
    explicit TokenReader(std::size_t blockSize = kReadBlockSize) : blockSize(blockSize) {}
    TokenReader(const TokenReader&) = delete;
    TokenReader& operator=(const TokenReader&) = delete;
    ~TokenReader() { close(); }

    // Opens a file for reading; false when it cannot be opened or is a directory.
    bool open(const char* path);
    bool isOpen() const { return file != nullptr; }
    void close();

    // The next token, valid until the next call; false when the data has ended (or the
    // file could not be read further). A token longer than kMaxTokenBytes comes as an
    // invalid one (its start and "...") and ends the data.
    bool next(std::string_view& token);
    // The next token of the current line; false at the end of the line (whose line break
    // is then consumed) or of the data.
    bool nextInLine(std::string_view& token);
    // Consumes everything up to and including the next line break.
    void skipLine();

    // The next token as a number of the grammar above. Reads and checks it in place in
    // the block where it can (one pass over the characters); tokens that need more care
    // (a block boundary, a '+', an error) go the way of next() and the parsers.
    template <class Number>
    ReadStatus read(Number& value);
    // Reads `count` numbers as read() does, handing each to `sink(index, value)`. Returns
    // ok, or the status of the first number that failed with its index in `failed`. The
    // loop keeps its place in local variables, so it costs little beyond the parsing.
    template <class Number, class Sink>
    ReadStatus readSeries(std::int64_t count, Sink&& sink, std::int64_t& failed);

private:
    bool refill();
    bool continueToken(std::size_t start, std::string_view& token);
    void markOverlong();

    std::size_t blockSize;
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> buffer;  // block plus one sentinel byte
    std::size_t pos = 0;
    std::size_t end = 0;
    std::string carry;  // a token that spans two or more blocks
    bool overlong = false;
};

namespace detail {
inline constexpr bool isBlankOrBreak(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
// A short plain decimal: an optional '-', digits, and optionally a point and at most ten
// digits, all its digits together below 2^24, followed by white space before `last`. Its
// value is m / 10^k with m and 10^k both exact floats, and one IEEE division rounds that
// quotient correctly, so this gives the float std::from_chars gives, several times faster.
// Returns the token's end, or nullptr for any other token (which then goes the usual way).
inline const char* parseShortDecimal(const char* first, const char* last, float& value) {
    constexpr float kPow10[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                  1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    constexpr std::uint32_t kExactLimit = std::uint32_t{1} << 24;
    const char* p = first;
    const bool negative = p < last && *p == '-';
    if (negative) ++p;
    std::uint32_t m = 0;
    const char* digits = p;
    for (; p < last && static_cast<unsigned char>(*p - '0') < 10; ++p) {
        m = m * 10 + static_cast<std::uint32_t>(*p - '0');
        if (m >= kExactLimit) return nullptr;
    }
    if (p == digits) return nullptr;
    int k = 0;
    if (p < last && *p == '.') {
        const char* fraction = ++p;
        for (; p < last && static_cast<unsigned char>(*p - '0') < 10; ++p) {
            m = m * 10 + static_cast<std::uint32_t>(*p - '0');
            if (m >= kExactLimit || ++k > 10) return nullptr;
        }
        if (p == fraction) return nullptr;
    }
    if (p == last || !isBlankOrBreak(*p)) return nullptr;
    const float magnitude = static_cast<float>(m) / kPow10[k];
    value = negative ? -magnitude : magnitude;
    return p;
}
inline ParseStatus parseToken(std::string_view token, std::int32_t& value) {
    return parseInt32(token, value);
}
inline ParseStatus parseToken(std::string_view token, float& value) {
    return parseFloat(token, value);
}
}  // namespace detail

template <class Number>
ReadStatus TokenReader::read(Number& value) {
    const char* data = buffer.get();
    for (;;) {
        if (data != nullptr) {
            while (pos < end && detail::isBlankOrBreak(data[pos]))
                ++pos;
            if (pos < end) break;
        }
        if (!refill()) return ReadStatus::missing;
        data = buffer.get();
    }
    const char* first = data + pos;
    const char* last = data + end;
    // The fast path takes a token that starts with a digit, or with '-' and a digit (a
    // point too for floats), parses whole and is followed by white space in this block.
    const char* digits = *first == '-' ? first + 1 : first;
    const bool plainStart =
        (*digits >= '0' && *digits <= '9') || (std::is_floating_point_v<Number> && *digits == '.');
    if (plainStart) {
        Number parsed{};
        const auto [stop, ec] = std::from_chars(first, last, parsed);
        if (ec == std::errc{} && stop < last && detail::isBlankOrBreak(*stop)) {
            value = parsed;
            pos = static_cast<std::size_t>(stop - data);
            return ReadStatus::ok;
        }
    }
    std::string_view token;
    next(token);
    return readStatusOf(detail::parseToken(token, value));
}

template <class Number, class Sink>
ReadStatus TokenReader::readSeries(std::int64_t count, Sink&& sink, std::int64_t& failed) {
    const char* data = buffer.get();
    const char* cur = data + pos;
    const char* last = data + end;
    for (std::int64_t i = 0; i < count; ++i) {
        while (cur < last && detail::isBlankOrBreak(*cur))
            ++cur;
        // For floats the token must look like a number first (from_chars also takes "inf"
        // and "nan"); for integers from_chars itself takes nothing else. The block's
        // sentinel byte makes *digits safe when a '-' ends the block.
        const char* digits = cur < last && *cur == '-' ? cur + 1 : cur;
        const bool plainStart =
            std::is_floating_point_v<Number>
                ? cur < last && ((*digits >= '0' && *digits <= '9') || *digits == '.')
                : cur < last;
        if (plainStart) {
            Number parsed{};
            if constexpr (std::is_same_v<Number, float>) {
                if (const char* stop = detail::parseShortDecimal(cur, last, parsed)) {
                    sink(i, parsed);
                    cur = stop + 1;
                    continue;
                }
            }
            const auto [stop, ec] = std::from_chars(cur, last, parsed);
            if (ec == std::errc{} && stop < last && detail::isBlankOrBreak(*stop)) {
                sink(i, parsed);
                cur = stop + 1;  // past the blank that ends the token
                continue;
            }
        }
        // A block boundary, a '+' or an error: the careful way, then back to the block.
        pos = static_cast<std::size_t>(cur - data);
        Number value{};
        if (const ReadStatus status = read(value); status != ReadStatus::ok) {
            failed = i;
            return status;
        }
        sink(i, value);
        data = buffer.get();
        cur = data + pos;
        last = data + end;
    }
    pos = static_cast<std::size_t>(cur - data);
    return ReadStatus::ok;
}

}  // namespace topoprep
