// Fuzzes the tokenizer: arbitrary bytes as a file, read with small blocks so that tokens
// are cut across reads. read() must agree with next() and the parsers, and readSeries()
// with read(), token by token.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fuzz_support.h"
#include "input/tokenizer.h"

namespace {

using namespace topoprep;

ReadStatus statusOf(ParseStatus parsed) {
    return parsed == ParseStatus::ok        ? ReadStatus::ok
           : parsed == ParseStatus::invalid ? ReadStatus::invalid
                                            : ReadStatus::outOfRange;
}

template <class Number>
void check(const std::string& path, std::size_t blockSize, std::int64_t seriesLength) {
    // What next() and the parsers give, token by token.
    std::vector<std::pair<ReadStatus, Number>> expected;
    {
        TokenReader tokens(blockSize);
        fuzz::require(tokens.open(path.c_str()), "open");
        std::string_view token;
        while (tokens.next(token)) {
            fuzz::require(!token.empty(), "empty token");
            Number value{};
            ParseStatus parsed;
            if constexpr (std::is_same_v<Number, float>)
                parsed = parseFloat(token, value);
            else
                parsed = parseInt32(token, value);
            expected.emplace_back(statusOf(parsed), parsed == ParseStatus::ok ? value : Number{});
        }
    }
    // read(), one number at a time.
    {
        TokenReader numbers(blockSize);
        fuzz::require(numbers.open(path.c_str()), "open");
        for (const auto& [status, value] : expected) {
            Number actual{};
            fuzz::require(numbers.read(actual) == status, "read() status differs from next()");
            if (status == ReadStatus::ok)
                fuzz::require(std::memcmp(&actual, &value, sizeof actual) == 0,
                              "read() value differs");
        }
        Number rest{};
        fuzz::require(numbers.read(rest) == ReadStatus::missing, "read() past the last token");
    }
    // readSeries(), in series of the given length.
    {
        TokenReader series(blockSize);
        fuzz::require(series.open(path.c_str()), "open");
        std::size_t at = 0;
        for (;;) {
            std::int64_t failed = -1;
            const std::size_t base = at;
            const ReadStatus status = series.readSeries<Number>(
                seriesLength,
                [&](std::int64_t i, Number value) {
                    fuzz::require(base + static_cast<std::size_t>(i) == at, "series index");
                    fuzz::require(at < expected.size() && expected[at].first == ReadStatus::ok,
                                  "readSeries() took a value read() rejects");
                    fuzz::require(std::memcmp(&value, &expected[at].second, sizeof value) == 0,
                                  "readSeries() value differs");
                    ++at;
                },
                failed);
            if (status == ReadStatus::missing) break;
            if (status != ReadStatus::ok) {
                fuzz::require(base + static_cast<std::size_t>(failed) == at &&
                                  at < expected.size() && expected[at].first == status,
                              "readSeries() failure differs");
                ++at;
            }
        }
        fuzz::require(at == expected.size(), "readSeries() stopped early");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the block size and the series length.
    const std::size_t blockSizes[] = {1, 2, 3, 5, 8, 64, kReadBlockSize};
    const std::size_t blockSize = blockSizes[data[0] % 7];
    const std::int64_t seriesLength = 1 + (data[0] >> 3) % 8;
    static const std::string path = fuzz::scratchDir() + "/tokens";
    fuzz::writeFile(path, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    check<float>(path, blockSize, seriesLength);
    check<std::int32_t>(path, blockSize, seriesLength);
    return 0;
}
