// Micro-benchmarks of the tokenizer and the number formatter on a generated tile's own
// values: elevation and area as floats, direction and count as integers. A bare
// std::from_chars loop over the same text is the parsing baseline.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/tokenizer.h"
#include "output/number_format.h"
#include "tile_generator.h"

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Times reading and formatting of numbers on one generated tile of this many rows and columns.
// Every benchmark gets its file through tile(), which generates the tile on first use and removes
// it at exit. The tokenizer runs open and read the file inside the timed loop, while the bare loop
// parses text already in memory, so readBlocksOnly supplies the cost of the reads for comparison.
// The formatter runs parse their values before timing starts. The registrations at the end bind
// each function to a file of matching number type.
constexpr int kTileSize = 1000;

// The generated tile, made once per process in a scratch directory.
struct Tile {
    fs::path dir;
    // The process id keeps runs side by side out of each other's directory. Without a tile there
    // is nothing to measure, so a failure ends the process.
    Tile() {
        dir = fs::temp_directory_path() / ("topoprep-micro-" + std::to_string(::getpid()));
        std::string error;
        if (!tilegen::generateTile(kTileSize, 1, dir.string(), error)) {
            std::fprintf(stderr, "cannot generate the tile: %s\n", error.c_str());
            std::exit(1);
        }
    }
    ~Tile() { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / "input" / name).string(); }
};

// The local static is built by the first call and destroyed at normal exit, which deletes the
// directory. The benchmarks call this before their timed loops, so generating the tile is not
// measured.
const Tile& tile() {
    static const Tile instance;
    return instance;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text after the six header lines.
std::string valuesText(const char* name) {
    // Each round moves pos just past the next line break, so after six it stands on the first
    // character of the values.
    std::string text = fileText(tile().path(name));
    std::size_t pos = 0;
    for (int line = 0; line < 6; ++line)
        pos = text.find('\n', pos) + 1;
    return text.substr(pos);
}

// Collects numbers until the reader reports anything but ok, so the end of the file and a token it
// cannot read both end the list.
template <class Number>
std::vector<Number> values(const char* name) {
    topoprep::TokenReader reader;
    reader.open(tile().path(name).c_str());
    for (int line = 0; line < 6; ++line)
        reader.skipLine();
    std::vector<Number> out;
    Number value{};
    while (reader.read(value) == topoprep::ReadStatus::ok)
        out.push_back(value);
    return out;
}

// Reader set-up, opening and header skipping lie within the timed loop, so each iteration is a
// complete pass over the file.
template <class Number>
void tokenReader(benchmark::State& state, const char* name) {
    const std::string path = tile().path(name);
    std::int64_t count = 0;
    for (auto _ : state) {
        topoprep::TokenReader reader;
        reader.open(path.c_str());
        for (int line = 0; line < 6; ++line)
            reader.skipLine();
        // Row by row, as the tile reader reads.
        std::int64_t failed = 0;
        // DoNotOptimize makes each value count as used, or the compiler could drop the parsing. A
        // row that fails marks the benchmark as failed.
        for (int row = 0; row < kTileSize; ++row) {
            const topoprep::ReadStatus status = reader.readSeries<Number>(
                kTileSize, [](std::int64_t, Number value) { benchmark::DoNotOptimize(value); },
                failed);
            if (status != topoprep::ReadStatus::ok) state.SkipWithError("a value failed to parse");
        }
        // Adds 1000 times 1000, a million values, per iteration; the library turns the total into
        // items per second.
        count += std::int64_t{kTileSize} * kTileSize;
    }
    state.SetItemsProcessed(count);
    // Uses the whole file's size, header included, since the header is read too.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(path)));
}

template <class Number>
void bareFromChars(benchmark::State& state, const char* name) {
    // The text is loaded before timing and without its header, so only the scan and the conversion
    // are measured.
    const std::string text = valuesText(name);
    std::int64_t count = 0;
    for (auto _ : state) {
        const char* p = text.data();
        const char* end = p + text.size();
        Number value{};
        while (true) {
            // std::from_chars does not skip leading white space, so the separators must be passed
            // by hand.
            while (p < end && (*p == ' ' || *p == '\n'))
                ++p;
            // Tested after the blanks, so that a line break at the end of the text is not taken
            // for one more number.
            if (p == end) break;
            p = std::from_chars(p, end, value).ptr;
            benchmark::DoNotOptimize(value);
            ++count;
        }
    }
    state.SetItemsProcessed(count);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

// Only the file reads of the tokenizer: the same blocks, no parsing. What the tokenizer
// takes beyond this and the bare loop is its own cost.
void readBlocksOnly(benchmark::State& state, const char* name) {
    const std::string path = tile().path(name);
    // The block has the tokenizer's read size, so both ask for the file in the same portions.
    std::vector<char> block(topoprep::kReadBlockSize);
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        // Turns off stdio's own buffer, which would otherwise add its own buffering to the reads.
        // It must come before the first read.
        std::setvbuf(file, nullptr, _IONBF, 0);
        // ClobberMemory makes the compiler treat the block's contents as observed. The last short
        // block still counts, and a read of 0 bytes ends the loop.
        while (std::fread(block.data(), 1, block.size(), file) > 0)
            benchmark::ClobberMemory();
        std::fclose(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(path)));
}

// Writes every number over the same buffer, so neither parsing nor growing output is measured. The
// returned end pointer is marked as used to keep the call.
void formatFloats(benchmark::State& state, const char* name) {
    const std::vector<float> numbers = values<float>(name);
    char buffer[topoprep::kMaxNumberChars];
    for (auto _ : state) {
        for (float value : numbers)
            benchmark::DoNotOptimize(topoprep::formatFloat32(buffer, value));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(numbers.size()));
}

void formatInts(benchmark::State& state, const char* name) {
    const std::vector<std::int32_t> numbers = values<std::int32_t>(name);
    char buffer[topoprep::kMaxNumberChars];
    for (auto _ : state) {
        for (std::int32_t value : numbers)
            benchmark::DoNotOptimize(topoprep::formatInt(buffer, value));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(numbers.size()));
}

// Plain functions around the templates, since BENCHMARK_CAPTURE builds its names from the
// function's name.
void readFloats(benchmark::State& state, const char* name) {
    tokenReader<float>(state, name);
}
void readInts(benchmark::State& state, const char* name) {
    tokenReader<std::int32_t>(state, name);
}
void fromCharsFloats(benchmark::State& state, const char* name) {
    bareFromChars<float>(state, name);
}
void fromCharsInts(benchmark::State& state, const char* name) {
    bareFromChars<std::int32_t>(state, name);
}

}  // namespace

// The second argument becomes part of the reported name, as in readFloats/elevation, and the
// string is passed on as `name`. Elevation and area must go to the float functions, direction and
// count to the integer ones.
BENCHMARK_CAPTURE(readFloats, elevation, "n35e135_elv.asc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFloats, area, "n35e135_upa.asc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readInts, direction, "n35e135_dir.asc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readInts, count, "n35e135_upg.asc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fromCharsFloats, elevation, "n35e135_elv.asc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fromCharsFloats, area, "n35e135_upa.asc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fromCharsInts, direction, "n35e135_dir.asc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fromCharsInts, count, "n35e135_upg.asc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readBlocksOnly, elevation, "n35e135_elv.asc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readBlocksOnly, direction, "n35e135_dir.asc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(formatFloats, elevation, "n35e135_elv.asc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(formatFloats, area, "n35e135_upa.asc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(formatInts, direction, "n35e135_dir.asc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(formatInts, count, "n35e135_upg.asc")->Unit(benchmark::kMillisecond);

// Supplies main, which reads the library's command-line flags and runs the benchmarks registered
// above.
BENCHMARK_MAIN();
