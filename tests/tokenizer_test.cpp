/*
 * Checks the number parsers and the reader that cuts a file into tokens block by block. The
 * parsers are held to tables of tokens with known results. The reader runs over small files with
 * block sizes from one byte to a mebibyte, so that cuts fall inside tokens, between them and at
 * line ends. Faster ways are compared with plainer ones: read() with next() and a parser,
 * readSeries() with read(), and the short-decimal path with std::from_chars. Those comparisons
 * show agreement, so the tables remain the ground for what a token is worth.
 */
#include "input/tokenizer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace topoprep {
namespace {

using testing::TempDir;
using testing::writeFile;

// One row of the table; value counts only where status is ok and is a filler 0 elsewhere.
struct IntCase {
    const char* token;
    ParseStatus status;
    std::int32_t value;
};

// GoogleTest finds this by argument lookup and prints the token for a failing case; without it the
// parameter would appear as raw bytes.
void PrintTo(const IntCase& c, std::ostream* out) {
    *out << '"' << c.token << '"';
}

class ParseInt32Table : public ::testing::TestWithParam<IntCase> {};

TEST_P(ParseInt32Table, TakesTheWholeToken) {
    // The starting value is no expected result of the table, so a parser that reports ok without
    // storing anything fails.
    std::int32_t value = 12345;
    EXPECT_EQ(parseInt32(GetParam().token, value), GetParam().status) << GetParam().token;
    if (GetParam().status == ParseStatus::ok) {
        EXPECT_EQ(value, GetParam().value);
    }
}

// The limits are tried on both sides: 2147483647 passes and 2147483648 is out of range. The
// smallest value is written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
// Leading zeros do not mean octal: 007 is 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseInt32Table,
    ::testing::Values(
        IntCase{"0", ParseStatus::ok, 0}, IntCase{"403", ParseStatus::ok, 403},
        IntCase{"+5", ParseStatus::ok, 5}, IntCase{"-9999", ParseStatus::ok, -9999},
        IntCase{"007", ParseStatus::ok, 7}, IntCase{"2147483647", ParseStatus::ok, 2147483647},
        IntCase{"-2147483648", ParseStatus::ok, -2147483647 - 1},
        IntCase{"2147483648", ParseStatus::outOfRange, 0},
        IntCase{"-99999999999999999999", ParseStatus::outOfRange, 0},
        IntCase{"", ParseStatus::invalid, 0}, IntCase{"+", ParseStatus::invalid, 0},
        IntCase{"-", ParseStatus::invalid, 0}, IntCase{"+-5", ParseStatus::invalid, 0},
        IntCase{"-+5", ParseStatus::invalid, 0}, IntCase{"--5", ParseStatus::invalid, 0},
        IntCase{"5.0", ParseStatus::invalid, 0}, IntCase{"-9999.0", ParseStatus::invalid, 0},
        IntCase{"1e3", ParseStatus::invalid, 0}, IntCase{"12abc", ParseStatus::invalid, 0},
        IntCase{"0x10", ParseStatus::invalid, 0}, IntCase{"nan", ParseStatus::invalid, 0},
        IntCase{" 5", ParseStatus::invalid, 0}));

struct FloatCase {
    const char* token;
    ParseStatus status;
    float value;
};

void PrintTo(const FloatCase& c, std::ostream* out) {
    *out << '"' << c.token << '"';
}

class ParseFloatTable : public ::testing::TestWithParam<FloatCase> {};

TEST_P(ParseFloatTable, TakesTheWholeTokenStraightToFloat) {
    float value = 12345.f;
    EXPECT_EQ(parseFloat(GetParam().token, value), GetParam().status) << GetParam().token;
    if (GetParam().status == ParseStatus::ok) {
        EXPECT_EQ(value, GetParam().value) << GetParam().token;
        // 0.f and -0.f compare equal, so the sign needs its own check for tokens such as -0.0 and
        // -1e-50.
        EXPECT_EQ(std::signbit(value), std::signbit(GetParam().value)) << GetParam().token;
    }
}

// About 1.4e-45. The token 1e-45 lies nearer to it than to 0, so it must not be flushed to zero.
constexpr float kMinSubnormal = std::numeric_limits<float>::denorm_min();

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFloatTable,
    ::testing::Values(
        FloatCase{"483.0", ParseStatus::ok, 483.f}, FloatCase{"-9999.0", ParseStatus::ok, -9999.f},
        FloatCase{"-9999", ParseStatus::ok, -9999.f}, FloatCase{"+5", ParseStatus::ok, 5.f},
        FloatCase{".75", ParseStatus::ok, 0.75f}, FloatCase{"5.", ParseStatus::ok, 5.f},
        FloatCase{"-.5", ParseStatus::ok, -0.5f}, FloatCase{"1e3", ParseStatus::ok, 1000.f},
        FloatCase{"1.5E-2", ParseStatus::ok, 0.015f}, FloatCase{"2e+2", ParseStatus::ok, 200.f},
        FloatCase{"-0.0", ParseStatus::ok, -0.f}, FloatCase{"0", ParseStatus::ok, 0.f},
        // straight to float: this decimal lies just above a float midpoint, and double
        // rounding through double would give the other neighbour
        FloatCase{"1.00000005960464477539062500000001", ParseStatus::ok, 1.00000012f},
        // underflow gives the nearest float with the token's sign
        FloatCase{"1e-50", ParseStatus::ok, 0.f}, FloatCase{"-1e-50", ParseStatus::ok, -0.f},
        FloatCase{"0.0000000000000000000000000000000000000000000001", ParseStatus::ok, 0.f},
        FloatCase{"1e-45", ParseStatus::ok, kMinSubnormal},
        FloatCase{"1e-99999999999999999999", ParseStatus::ok, 0.f},
        // overflow to infinity is out of range
        FloatCase{"1e400", ParseStatus::outOfRange, 0.f},
        FloatCase{"-4e38", ParseStatus::outOfRange, 0.f},
        FloatCase{"1e99999999999999999999", ParseStatus::outOfRange, 0.f},
        FloatCase{"3.4e38", ParseStatus::ok, 3.4e38f},
        // not numbers in this grammar
        FloatCase{"nan", ParseStatus::invalid, 0.f}, FloatCase{"inf", ParseStatus::invalid, 0.f},
        FloatCase{"-inf", ParseStatus::invalid, 0.f},
        FloatCase{"infinity", ParseStatus::invalid, 0.f},
        FloatCase{"0x1p3", ParseStatus::invalid, 0.f}, FloatCase{".", ParseStatus::invalid, 0.f},
        FloatCase{"+", ParseStatus::invalid, 0.f}, FloatCase{"", ParseStatus::invalid, 0.f},
        FloatCase{"+-5", ParseStatus::invalid, 0.f}, FloatCase{"-+5", ParseStatus::invalid, 0.f},
        FloatCase{"1e", ParseStatus::invalid, 0.f}, FloatCase{"1e+", ParseStatus::invalid, 0.f},
        FloatCase{"e5", ParseStatus::invalid, 0.f}, FloatCase{"1.2.3", ParseStatus::invalid, 0.f},
        FloatCase{"12,5", ParseStatus::invalid, 0.f}, FloatCase{"abc", ParseStatus::invalid, 0.f},
        FloatCase{"5f", ParseStatus::invalid, 0.f}));

TEST(ParseDouble, KeepsDoublePrecisionAndTheSameGrammar) {
    double value = 0;
    EXPECT_EQ(parseDouble("135.0279166667", value), ParseStatus::ok);
    EXPECT_EQ(value, 135.0279166667);
    EXPECT_EQ(parseDouble("1e400", value), ParseStatus::outOfRange);
    // Too small a number is no error, unlike too large a one: it becomes 0 with status ok.
    EXPECT_EQ(parseDouble("1e-400", value), ParseStatus::ok);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(parseDouble("nan", value), ParseStatus::invalid);
    EXPECT_EQ(parseDouble("+35.5", value), ParseStatus::ok);
    EXPECT_EQ(value, 35.5);
}

// Writes the content to a file and collects its tokens with the given block size. The checks here
// are EXPECT, not ASSERT, because a function that returns a value cannot use the latter.
std::vector<std::string> allTokens(const std::string& content, std::size_t blockSize) {
    TempDir dir;
    writeFile(dir.path / "f", content);
    TokenReader reader(blockSize);
    EXPECT_TRUE(reader.open((dir.path / "f").c_str()));
    std::vector<std::string> tokens;
    std::string_view token;
    // A view does not own its characters, so the token is copied before the reader moves on.
    while (reader.next(token))
        tokens.emplace_back(token);
    EXPECT_FALSE(reader.next(token));  // stays at the end
    return tokens;
}

TEST(TokenReader, SplitsOnBlankTabCrAndLfOnly) {
    // The vertical tab stays inside the token 4\v5, where a split by std::isspace would make two.
    // The missing final newline makes the end of the file close the last token.
    const std::string content = "ncols 3\r\n\t1.5\t-2  +3\r\n4\v5\n6";  // no final newline
    const std::vector<std::string> expected = {"ncols", "3", "1.5", "-2", "+3", "4\v5", "6"};
    for (std::size_t blockSize : {1, 2, 3, 5, 7, 64, 1 << 20}) {
        EXPECT_EQ(allTokens(content, blockSize), expected) << "block size " << blockSize;
    }
}

TEST(TokenReader, TakesTokensLongerThanABlockWhole) {
    const std::string longToken(1000, '7');
    const std::string content = "1 " + longToken + " 2 " + longToken;
    // The sizes 999, 1000 and 1001 put the block's end just before, at and just after the length
    // of the long token.
    for (std::size_t blockSize : {1, 10, 999, 1000, 1001, 4096}) {
        EXPECT_EQ(allTokens(content, blockSize),
                  (std::vector<std::string>{"1", longToken, "2", longToken}));
    }
}

TEST(TokenReader, ATokenBeyondTheLimitIsInvalidAndEndsTheData) {
    const std::string longest(kMaxTokenBytes, '7');
    // Zeros are chosen because a run of them of any length is a valid number. If the token were
    // passed on whole or cut short it would parse as 0, so the invalid status below must come from
    // the limit.
    const std::string tooLong(kMaxTokenBytes + 1, '0');
    // Up to the limit a token is whole, wherever the blocks cut it.
    for (std::size_t blockSize : {7, 4096, 1 << 20})
        EXPECT_EQ(allTokens("1 " + longest + " 2", blockSize),
                  (std::vector<std::string>{"1", longest, "2"}));
    // One byte more: a token that parses as nothing, and no token after it.
    for (std::size_t blockSize : {7, 4096, 1 << 20}) {
        SCOPED_TRACE(blockSize);
        const std::vector<std::string> tokens = allTokens("1 " + tooLong + " 2", blockSize);
        // The size must be right before the elements are used, hence ASSERT. It also shows that
        // the 2 after the long token is not delivered.
        ASSERT_EQ(tokens.size(), 2u);
        EXPECT_EQ(tokens[0], "1");
        std::int32_t i = 0;
        float f = 0;
        EXPECT_EQ(parseInt32(tokens[1], i), ParseStatus::invalid);
        EXPECT_EQ(parseFloat(tokens[1], f), ParseStatus::invalid);
        // What next() hands out for the oversized token is something short, not the megabytes or
        // kilobytes that were read.
        EXPECT_LT(tokens[1].size(), 64u);
    }
}

TEST(TokenReader, EndlessSourcesEndAtOnce) {
    // A device of zeros is one endless token; a pipe without a writer has no data.
    TokenReader zeros;
    // Zero bytes are not white space, so the device never ends its token. The limit stops it: the
    // first read reports invalid, and the data then counts as ended.
    ASSERT_TRUE(zeros.open("/dev/zero"));
    float value = 0;
    EXPECT_EQ(zeros.read(value), ReadStatus::invalid);
    EXPECT_EQ(zeros.read(value), ReadStatus::missing);
    TempDir dir;
    const std::filesystem::path fifo = dir.path / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TokenReader pipe;
    // A plain blocking open of a pipe for reading waits until a writer comes, and none does here.
    // If open() ever waits, this test hangs rather than fails.
    ASSERT_TRUE(pipe.open(fifo.c_str()));
    std::string_view token;
    EXPECT_FALSE(pipe.next(token));
}

TEST(TokenReader, EmptyAndBlankFilesHaveNoTokens) {
    EXPECT_TRUE(allTokens("", 8).empty());
    // With blocks of two bytes, whole blocks hold nothing but white space. The reader has to go on
    // to the next block and may not take such a block for the end.
    EXPECT_TRUE(allTokens(" \r\n\t\n", 2).empty());
}

TEST(TokenReader, ReadsLinesForHeaders) {
    TempDir dir;
    writeFile(dir.path / "f", "ncols 4\r\n\nnrows  5 extra\nline4\n5 6");
    for (std::size_t blockSize : {1, 3, 4096}) {
        TokenReader reader(blockSize);
        ASSERT_TRUE(reader.open((dir.path / "f").c_str()));
        std::string_view token;
        ASSERT_TRUE(reader.nextInLine(token));
        EXPECT_EQ(token, "ncols");
        ASSERT_TRUE(reader.nextInLine(token));
        EXPECT_EQ(token, "4");
        EXPECT_FALSE(reader.nextInLine(token));  // end of line 1
        EXPECT_FALSE(reader.nextInLine(token));  // the empty line 2
        ASSERT_TRUE(reader.nextInLine(token));
        EXPECT_EQ(token, "nrows");
        // Drops "5 extra" together with the line end, so that the second call takes line4 and
        // next() starts at 5.
        reader.skipLine();  // the rest of line 3
        reader.skipLine();  // line 4
        ASSERT_TRUE(reader.next(token));
        EXPECT_EQ(token, "5");
        ASSERT_TRUE(reader.next(token));
        EXPECT_EQ(token, "6");
        EXPECT_FALSE(reader.next(token));
        reader.skipLine();  // at the end: nothing happens
        EXPECT_FALSE(reader.nextInLine(token));
    }
}

TEST(TokenReader, DirectoriesAndMissingFilesDoNotOpen) {
    TempDir dir;
    TokenReader reader;
    // On POSIX systems a directory can be opened for reading and fails only when read, so the
    // refusal has to come from open() itself.
    EXPECT_FALSE(reader.open(dir.path.c_str()));
    EXPECT_FALSE(reader.open((dir.path / "missing").c_str()));
    EXPECT_FALSE(reader.isOpen());
    std::string_view token;
    // A reader that has opened nothing answers as one at the end of its data.
    EXPECT_FALSE(reader.next(token));
}

}  // namespace
}  // namespace topoprep

namespace topoprep {
namespace {

// read() must give what next() and the parsers give, wherever the blocks are cut.
template <class Number>
void expectReadMatchesParsing(const std::string& content) {
    // Two readers go through the same file in step: one delivers tokens for the parser, the other
    // numbers directly. Number is float or, in the other branch, std::int32_t.
    TempDir dir;
    writeFile(dir.path / "f", content);
    for (std::size_t blockSize : {1, 2, 3, 4, 5, 7, 11, 16, 64, 1 << 20}) {
        TokenReader tokens(blockSize), numbers(blockSize);
        ASSERT_TRUE(tokens.open((dir.path / "f").c_str()));
        ASSERT_TRUE(numbers.open((dir.path / "f").c_str()));
        std::string_view token;
        int index = 0;
        while (tokens.next(token)) {
            Number expected{}, actual{};
            ParseStatus parsed;
            if constexpr (std::is_same_v<Number, float>)
                parsed = parseFloat(token, expected);
            else
                parsed = parseInt32(token, expected);
            const ReadStatus status = numbers.read(actual);
            const ReadStatus expectedStatus = parsed == ParseStatus::ok ? ReadStatus::ok
                                              : parsed == ParseStatus::invalid
                                                  ? ReadStatus::invalid
                                                  : ReadStatus::outOfRange;
            // Stops at the first difference, since a reader that has taken too much or too little
            // would be out of step for the rest. The status of a failed number must match too, so
            // read() has to tell invalid from out of range.
            ASSERT_EQ(status, expectedStatus)
                << "token " << index << " '" << token << "' block " << blockSize;
            if (status == ReadStatus::ok) {
                // Compared as bytes so that -0.0 and 0.0 count as different.
                ASSERT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0)
                    << "token " << index << " '" << token << "' block " << blockSize;
            }
            ++index;
        }
        // Once the tokens are used up the numbers must be too, so read() may not have split a
        // token in two.
        Number rest{};
        EXPECT_EQ(numbers.read(rest), ReadStatus::missing);
    }
}

// Mixes short decimals, exponents, values at the limits of int and float, and tokens that are no
// numbers. As integers many of them fail, which exercises going on after a failure. The last token
// ends with the file, without white space after it.
const std::string kMixedTokens =
    "483.0 -9999 -0.0 .75 5. +5 -.5 1e3 1.5E-2 2e+2 1e-50 -1e-50 1e400 nan inf -inf 0x1p3 "
    "1e 1e+ 12,5 5f +-5 -+5 -- - + . 007 2147483647 2147483648 -2147483648 64.0 "
    "12345678901234567890 0.000123456789 3.4028235e38 16777215 16777216 1677721.5 "
    "0.0007772586 -0.00000000001 0.0000000001 243.7 -0 00.10\r\n\t99 -7\n123456";

TEST(TokenReader, ReadGivesWhatTheParsersGiveAtEveryBlockCut) {
    expectReadMatchesParsing<float>(kMixedTokens);
    expectReadMatchesParsing<std::int32_t>(kMixedTokens);
}

// readSeries() must give what read() gives, value by value, wherever the blocks and the
// series are cut, with the index of each failing number; after a failure the next series
// goes on with the next token.
template <class Number>
void expectSeriesMatchesRead(const std::string& content) {
    TempDir dir;
    writeFile(dir.path / "f", content);
    for (std::size_t blockSize : {1, 2, 3, 5, 16, 1 << 20}) {
        for (std::int64_t seriesLength : {1, 2, 3, 7, 100}) {
            SCOPED_TRACE("block " + std::to_string(blockSize) + " series " +
                         std::to_string(seriesLength));
            TokenReader one(blockSize), series(blockSize);
            ASSERT_TRUE(one.open((dir.path / "f").c_str()));
            ASSERT_TRUE(series.open((dir.path / "f").c_str()));
            std::vector<std::pair<ReadStatus, Number>> expected;
            for (Number value{};;) {
                const ReadStatus status = one.read(value);
                if (status == ReadStatus::missing) break;
                // After a failure the value is not relied on; both lists store Number{} there, so
                // the comparison below can treat every entry alike.
                expected.emplace_back(status, status == ReadStatus::ok ? value : Number{});
            }
            std::vector<std::pair<ReadStatus, Number>> actual;
            for (;;) {
                // Starts at -1 so that an index left unset cannot match: cast to an unsigned size
                // it becomes huge.
                std::int64_t failed = -1;
                const std::size_t base = actual.size();
                const ReadStatus status = series.readSeries<Number>(
                    seriesLength,
                    [&](std::int64_t i, Number value) {
                        // The index counts from the start of this series, not of the file, hence
                        // the subtraction of base. A failed ASSERT leaves just the lambda, and the
                        // loop around it carries on.
                        ASSERT_EQ(static_cast<std::size_t>(i), actual.size() - base);
                        actual.emplace_back(ReadStatus::ok, value);
                    },
                    failed);
                // Numbers read before the data ran out have already passed through the callback,
                // so a short last series loses nothing.
                if (status == ReadStatus::missing) break;
                if (status != ReadStatus::ok) {
                    // With integers and series of 7, "483.0" fails at index 0. The next series
                    // starts at -9999, takes it at index 0 and fails on "-0.0" at index 1: base is
                    // 1, two entries are stored, and 2 - 1 = 1.
                    ASSERT_EQ(static_cast<std::size_t>(failed), actual.size() - base);
                    actual.emplace_back(status, Number{});
                }
            }
            ASSERT_EQ(actual.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(actual[i].first, expected[i].first) << "number " << i;
                EXPECT_EQ(std::memcmp(&actual[i].second, &expected[i].second, sizeof(Number)), 0)
                    << "number " << i;
            }
        }
    }
}

TEST(TokenReader, SeriesGiveWhatReadGivesAtEveryBlockCut) {
    expectSeriesMatchesRead<float>(kMixedTokens);
    expectSeriesMatchesRead<std::int32_t>(kMixedTokens);
}

// The short-decimal path must give exactly what std::from_chars gives, and take nothing
// outside its grammar and bounds (those tokens go the usual way).
TEST(TokenReader, ShortDecimalsParseAsFromCharsDoes) {
    std::mt19937_64 random(20261213);
    auto digitsOf = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += static_cast<char>('0' + random() % 10);
        return text;
    };
    std::int64_t taken = 0;
    for (int n = 0; n < 2000000; ++n) {
        // Gives 1 to 9 digits before the point and -1 to 11 after it. A fraction of 0 makes a
        // token such as "5.", which the fast path has to leave alone.
        const int whole = 1 + static_cast<int>(random() % 9);
        const int fraction = static_cast<int>(random() % 13) - 1;  // -1: no point
        std::string token = (random() % 3 == 0 ? "-" : "") + digitsOf(whole);
        if (fraction >= 0) token += "." + digitsOf(fraction);
        // The fast path takes a token only when white space follows it inside the range, so the
        // blank is part of the test.
        const std::string text = token + " ";
        float fast = 0;
        const char* end = detail::parseShortDecimal(text.data(), text.data() + text.size(), fast);
        float exact = 0;
        const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), exact);
        // Up to 20 digits could overflow 64 bits, but 20 need a fraction of 11, which is out of
        // bounds anyway. With 10 decimals there are at most 19 digits, and those fit.
        std::uint64_t mantissa = 0;  // all the token's digits as one integer
        for (char c : token)
            if (c >= '0' && c <= '9') mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
        // Below 2^24 the digits are exact in a float, and so are powers of ten up to 10^10, so one
        // division rounds once. For example 1677721.5 gives 16777215 and is in bounds, while
        // 1677721.6 gives 16777216 and is not.
        const bool inBounds = fraction != 0 && fraction <= 10 && mantissa < (1u << 24);
        // Checks both directions: nothing outside the bounds may be taken, and nothing within them
        // refused.
        ASSERT_EQ(end != nullptr, inBounds) << token;
        if (end == nullptr) continue;
        ++taken;
        ASSERT_EQ(ec, std::errc{}) << token;
        // Both must stop at the blank, or the reader would go on from the wrong place.
        ASSERT_EQ(end, stop) << token;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(fast), std::bit_cast<std::uint32_t>(exact)) << token;
    }
    EXPECT_GT(taken, 100000);  // the bounds leave plenty of tokens to the fast path
    // Not taken: other grammar, or no white space after the token before the end.
    for (const char* text : {"1e3 ", "+5 ", ".5 ", "5. ", "1.5x ", "--1 ", "- ", "1.2.3 ", "7"}) {
        // The bare 7 is well formed but reaches the end of the range, where nothing shows whether
        // more digits would follow.
        float value = 0;
        EXPECT_EQ(detail::parseShortDecimal(text, text + std::strlen(text), value), nullptr)
            << text;
    }
}

}  // namespace
}  // namespace topoprep
