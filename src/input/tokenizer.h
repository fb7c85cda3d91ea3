// The one tokenizer of all numeric input: a file read in large blocks and cut into
// white-space-delimited tokens (blank, tab, CR, LF), each token taken whole, and the
// parsers that turn a whole token into a 32-bit integer, a 32-bit float or a double.
//
// Grammar: an integer is an optional sign and decimal digits; a float is an optional sign,
// digits with an optional point and fraction (".75" and "5." are valid) and an optional
// exponent. "nan", "inf", hexadecimal forms and trailing characters are invalid. Floats
// are parsed straight to their own width, never through a wider type.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace topoprep {

enum class ParseStatus { ok, invalid, outOfRange };

// An integer beyond 32 bits is out of range.
ParseStatus parseInt32(std::string_view token, std::int32_t& value);
// A value that overflows to infinity is out of range; one that underflows becomes the
// nearest float (zero or subnormal) with the token's sign.
ParseStatus parseFloat(std::string_view token, float& value);
ParseStatus parseDouble(std::string_view token, double& value);

// Whether the token is an optional sign followed by one or more decimal digits.
bool isIntegerToken(std::string_view token);

inline constexpr std::size_t kReadBlockSize = std::size_t{1} << 20;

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
    // file could not be read further).
    bool next(std::string_view& token);
    // The next token of the current line; false at the end of the line (whose line break
    // is then consumed) or of the data.
    bool nextInLine(std::string_view& token);
    // Consumes everything up to and including the next line break.
    void skipLine();

private:
    bool refill();
    bool continueToken(std::size_t start, std::string_view& token);

    std::size_t blockSize;
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> buffer;  // block plus one sentinel byte
    std::size_t pos = 0;
    std::size_t end = 0;
    std::string carry;  // a token that spans two or more blocks
};

}  // namespace topoprep
