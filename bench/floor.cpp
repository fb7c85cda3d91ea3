// floor: what a run's work costs the machine at the least, measured on a finished run's
// working directory, for `make bench`'s floor. Prints one line:
//   floor parse CPU_S format CPU_S write S bytes N
// parse: a bare std::from_chars loop over every token of the four tiles (one core);
// format: the formatter on every value of the eleven text grids, into memory (one core);
// write: the run's output byte count written from memory, in 1 MiB blocks (about the
// size of the tool's pieces), into fresh files in SCRATCH (deleted right after). The run's
// outputs are removed first and a block as large as the run's cell records is held
// (touched before the clock starts), so that the writes find the machine's memory as the
// run's did: on a virtual machine whose host backs guest memory lazily, fresh pages cost
// more the more memory is in use (writing 1.5 GB to a tmpfs took 0.55 s on the project's
// machine, and 1.42 s with 1 GB more in use).
// Usage: floor WORKDIR SCRATCH (WORKDIR/output is gone afterwards)
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "input/input.h"
#include "input/tokenizer.h"
#include "network/cell.h"
#include "output/file_writer.h"
#include "output/number_format.h"

namespace {

namespace fs = std::filesystem;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where the values start: after six header lines (layout A) or the five and the sixth
// without its line break (layout B, which starts its rows with one).
std::size_t valuesStart(const std::string& text) {
    std::size_t pos = 0;
    for (int line = 0; line < 5; ++line)
        pos = text.find('\n', pos) + 1;
    return text.find_first_of("\n", pos);
}

bool isBlank(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Parses every token after the header as a Number; returns the values when `keep`.
template <class Number>
std::vector<Number> parseAll(const std::string& text, bool keep, std::size_t& count) {
    std::vector<Number> values;
    const char* p = text.data() + valuesStart(text);
    const char* end = text.data() + text.size();
    count = 0;
    Number sink{};
    while (p < end) {
        while (p < end && isBlank(*p))
            ++p;
        if (p == end) break;
        Number v{};
        const auto [next, ec] = std::from_chars(p, end, v);
        p = next == p ? p + 1 : next;
        if (keep) values.push_back(v);
        sink = static_cast<Number>(sink + v);
        ++count;
    }
    if (sink == Number{12345}) std::fputc(' ', stderr);  // keeps the loop
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor WORKDIR SCRATCH\n");
        return 2;
    }
    const fs::path work = argv[1];
    const fs::path scratch = argv[2];

    // Parsing the tile.
    double parse = 0;
    const char* tiles[] = {"elv", "dir", "upa", "upg"};
    for (int i = 0; i < 4; ++i) {
        const std::string text =
            fileText(work / "input" / (std::string("n35e135_") + tiles[i] + ".asc"));
        std::size_t count = 0;
        const double start = cpuSeconds();
        if (i == 0 || i == 2)
            parseAll<float>(text, false, count);
        else
            parseAll<std::int32_t>(text, false, count);
        parse += cpuSeconds() - start;
    }

    // Formatting the run's grids, their own values.
    double format = 0;
    const char* grids[] = {"cutDem", "cutDir",   "cutUpa",  "cutUpg",  "modDem",  "Row",
                           "Col",    "distance", "flowDir", "flowAcc", "riverNum"};
    const std::size_t block = topoprep::FileWriter::kBufferSize;
    const auto buffer = std::make_unique<char[]>(block + 64);
    std::size_t formatted = 0;
    for (const char* grid : grids) {
        const std::string text = fileText(work / "output/arcgis" / (std::string(grid) + ".asc"));
        const bool floats = std::string(grid) == "cutDem" || std::string(grid) == "cutUpa" ||
                            std::string(grid) == "modDem";
        std::size_t count = 0;
        std::size_t used = 0;
        auto flushIfFull = [&] {
            if (used + 40 > block) formatted += used, used = 0;
        };
        if (floats) {
            const std::vector<float> values = parseAll<float>(text, true, count);
            const double start = cpuSeconds();
            for (float v : values) {
                flushIfFull();
                buffer[used++] = ' ';
                used = static_cast<std::size_t>(topoprep::formatFloat32(buffer.get() + used, v) -
                                                buffer.get());
            }
            format += cpuSeconds() - start;
        } else {
            const std::vector<std::int32_t> values = parseAll<std::int32_t>(text, true, count);
            const double start = cpuSeconds();
            for (std::int32_t v : values) {
                flushIfFull();
                buffer[used++] = ' ';
                used = static_cast<std::size_t>(topoprep::formatInt(buffer.get() + used, v) -
                                                buffer.get());
            }
            format += cpuSeconds() - start;
        }
        formatted += used;
    }

    // Writing as many bytes as the run wrote, file by file, into fresh files.
    std::uintmax_t bytes = 0;
    std::vector<std::uintmax_t> sizes;
    for (const auto& entry : fs::recursive_directory_iterator(work / "output"))
        if (entry.is_regular_file()) sizes.push_back(entry.file_size()), bytes += entry.file_size();
    const std::uintmax_t cells = fs::file_size(work / "output/modDem.bin") / 4;
    fs::remove_all(work / "output");
    topoprep::ByteBlock held;
    held.allocate(static_cast<std::size_t>(cells) * topoprep::kCellRecordBytes);
    if (held.size() > 0) std::memset(held.data(), 0, held.size());
    std::vector<char> data(block, 'x');
    const fs::path dir = scratch / ("topoprep-floor-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto start = std::chrono::steady_clock::now();
    int index = 0;
    for (std::uintmax_t size : sizes) {
        std::FILE* out = std::fopen((dir / std::to_string(index++)).c_str(), "wb");
        if (out == nullptr) return 1;
        std::setvbuf(out, nullptr, _IONBF, 0);
        for (std::uintmax_t left = size; left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uintmax_t>(left, block));
            if (std::fwrite(data.data(), 1, n, out) != n) return 1;
            left -= n;
        }
        if (std::fclose(out) != 0) return 1;
    }
    const double write =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove_all(dir);
    std::printf("floor parse %.3f format %.3f write %.3f bytes %ju formatted %zu\n", parse, format,
                write, bytes, formatted);
    return 0;
}
