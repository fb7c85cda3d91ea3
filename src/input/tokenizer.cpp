#include "input/tokenizer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace topoprep {

namespace {

constexpr bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Strips an optional sign; false if nothing is left or a second sign follows.
bool splitSign(std::string_view& token, bool& negative) {
    negative = false;
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        negative = token[0] == '-';
        token.remove_prefix(1);
    }
    return !token.empty() && token[0] != '+' && token[0] != '-';
}

// Checks the float grammar on an unsigned token: digits, optional point and fraction,
// at least one digit in all, then an optional exponent with optional sign and digits.
bool isUnsignedFloatToken(std::string_view t) {
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < t.size() && isDigit(t[i]))
        ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && isDigit(t[i]))
            ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < t.size() && isDigit(t[i]))
            ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    return i == t.size();
}

// For a grammatical float token that from_chars found out of range: whether its decimal
// magnitude is below one, i.e. it underflowed rather than overflowed.
bool isTinyMagnitude(std::string_view t) {
    std::int64_t magnitude = 0;  // decimal exponent of the leading nonzero digit
    std::size_t i = 0;
    std::int64_t intDigits = 0;
    bool seenNonzero = false;
    for (; i < t.size() && isDigit(t[i]); ++i) {
        if (t[i] != '0') seenNonzero = true;
        if (seenNonzero) ++intDigits;
    }
    if (seenNonzero) {
        magnitude = intDigits - 1;
    } else if (i < t.size() && t[i] == '.') {
        ++i;
        std::int64_t zeros = 0;
        while (i < t.size() && t[i] == '0')
            ++i, ++zeros;
        magnitude = -zeros - 1;
    }
    while (i < t.size() && (isDigit(t[i]) || t[i] == '.'))
        ++i;
    if (i < t.size()) {  // exponent; huge ones are clamped, the sign is what matters
        ++i;
        bool negative = false;
        if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
        std::int64_t e = 0;
        for (; i < t.size(); ++i)
            e = std::min<std::int64_t>(e * 10 + (t[i] - '0'), 1'000'000'000);
        magnitude += negative ? -e : e;
    }
    return magnitude < 0;
}

template <class Float>
ParseStatus parseFloating(std::string_view token, Float& value) {
    bool negative = false;
    if (!splitSign(token, negative) || !isUnsignedFloatToken(token)) return ParseStatus::invalid;
    Float parsed{};
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), parsed);
    if (ec == std::errc::result_out_of_range) {
        if (!isTinyMagnitude(token)) return ParseStatus::outOfRange;
        parsed = 0;  // nearest float to a value below half the smallest subnormal
    } else if (ec != std::errc{} || ptr != token.data() + token.size()) {
        return ParseStatus::invalid;
    }
    value = negative ? -parsed : parsed;
    return ParseStatus::ok;
}

}  // namespace

const char* problemText(ReadStatus status) {
    return status == ReadStatus::missing      ? "is missing."
           : status == ReadStatus::outOfRange ? "is out of range."
                                              : "is not a valid number.";
}

bool isIntegerToken(std::string_view token) {
    bool negative = false;
    if (!splitSign(token, negative)) return false;
    for (char c : token)
        if (!isDigit(c)) return false;
    return true;
}

ParseStatus parseInt32(std::string_view token, std::int32_t& value) {
    if (!isIntegerToken(token)) return ParseStatus::invalid;
    if (token[0] == '+') token.remove_prefix(1);
    std::int32_t parsed = 0;
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), parsed);
    if (ec == std::errc::result_out_of_range) return ParseStatus::outOfRange;
    if (ec != std::errc{} || ptr != token.data() + token.size()) return ParseStatus::invalid;
    value = parsed;
    return ParseStatus::ok;
}

ParseStatus parseFloat(std::string_view token, float& value) {
    return parseFloating(token, value);
}
ParseStatus parseDouble(std::string_view token, double& value) {
    return parseFloating(token, value);
}

bool TokenReader::open(const char* path) {
    close();
    // Not blocking on open: a pipe without a writer would wait for one without end; read
    // after, it simply ends.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    file = fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return false;
    }
    overlong = false;
    std::setvbuf(file, nullptr, _IONBF, 0);  // blocks go straight into our buffer
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(blockSize + 1);
    pos = end = 0;
    buffer[0] = '\n';
    return true;
}

void TokenReader::close() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    pos = end = 0;
}

bool TokenReader::refill() {
    pos = end = 0;
    if (file == nullptr || overlong) return false;
    end = std::fread(buffer.get(), 1, blockSize, file);
    buffer[end] = '\n';  // sentinel: every scan for the end of a token stops here
    return end > 0;
}

bool TokenReader::continueToken(std::size_t start, std::string_view& token) {
    carry.assign(buffer.get() + start, end - start);
    while (carry.size() <= kMaxTokenBytes && refill()) {
        const char* data = buffer.get();
        std::size_t p = 0;
        while (!isSpace(data[p]))
            ++p;
        carry.append(data, p);
        pos = p;
        if (p < end) break;
    }
    if (carry.size() > kMaxTokenBytes) markOverlong();
    token = carry;
    return true;
}

void TokenReader::markOverlong() {
    // No number or keyword is that long: the file is not a grid (a device of zeros, say),
    // and reading it further could go on without end. The token becomes one that parses
    // as nothing, and the data end here.
    overlong = true;
    carry.resize(std::min<std::size_t>(carry.size(), 32));
    carry += "...";
    pos = end = 0;
}

bool TokenReader::next(std::string_view& token) {
    const char* data = buffer.get();
    for (;;) {
        if (data != nullptr) {
            while (pos < end && isSpace(data[pos]))
                ++pos;
            if (pos < end) break;
        }
        if (!refill()) return false;
        data = buffer.get();
    }
    const std::size_t start = pos;
    std::size_t p = pos;
    while (!isSpace(data[p]))
        ++p;
    pos = p;
    if (p < end) {
        token = std::string_view(data + start, p - start);
        if (token.size() > kMaxTokenBytes) {
            carry.assign(token);
            markOverlong();
            token = carry;
        }
        return true;
    }
    return continueToken(start, token);
}

bool TokenReader::nextInLine(std::string_view& token) {
    for (;;) {
        const char* data = buffer.get();
        if (data != nullptr) {
            while (pos < end && data[pos] != '\n' && isSpace(data[pos]))
                ++pos;
            if (pos < end) {
                if (data[pos] == '\n') {
                    ++pos;
                    return false;
                }
                return next(token);
            }
        }
        if (!refill()) return false;
    }
}

void TokenReader::skipLine() {
    for (;;) {
        if (buffer != nullptr && pos < end) {
            const void* nl = std::memchr(buffer.get() + pos, '\n', end - pos);
            if (nl != nullptr) {
                pos = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer.get()) + 1;
                return;
            }
        }
        if (!refill()) return;
    }
}

}  // namespace topoprep
