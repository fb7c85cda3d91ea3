/*
 * Writes small rasters with writeBinaryRaster and checks the bytes of the file: four bytes a cell,
 * no header, little-endian, the last row first. The callback takes a row and a column and returns
 * the value itself, an integer or a float. Integer files are decoded by a helper that does not
 * depend on the host's byte order, and larger shapes are written with several thread counts to
 * show that the split of the work leaves no trace.
 */
#include "output/binary_raster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_support.h"

namespace topoprep {
namespace {

using testing::readFile;
using testing::TempDir;

// Decodes four bytes a value and ignores a remainder shorter than that, so the tests of fixed size
// check the byte count first.
std::vector<std::int32_t> integersOf(const std::string& bytes) {
    std::vector<std::int32_t> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits = 0;
        // Goes from the highest byte down: FA FF FF FF becomes 0xFFFFFFFA, which is -6. Without
        // the cast to unsigned char, a byte such as FA could be sign-extended and overwrite the
        // bits already gathered.
        for (int b = 3; b >= 0; --b)
            bits =
                bits << 8 | static_cast<unsigned char>(bytes[4 * i + static_cast<std::size_t>(b)]);
        values[i] = static_cast<std::int32_t>(bits);
    }
    return values;
}

TEST(BinaryRaster, SouthernmostRowFirstLittleEndian) {
    TempDir dir;
    const std::string path = (dir.path / "r.bin").string();
    // Row 1 (4, 5, -6) is the southern one and must lead the file, so -6 is the third value and
    // occupies bytes 8 to 11.
    const std::int32_t values[2][3] = {{1, 2, 3}, {4, 5, -6}};
    ASSERT_EQ(
        writeBinaryRaster(path.c_str(), 2, 3,
                          [&](std::int32_t row, std::int32_t col) { return values[row][col]; }),
        WriteStatus::ok);
    const std::string bytes = readFile(path);
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(integersOf(bytes), (std::vector<std::int32_t>{4, 5, -6, 1, 2, 3}));
    // The length is passed to std::string because the literal holds zero bytes, at which it would
    // otherwise end.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x04\x00\x00\x00", 4));
    EXPECT_EQ(bytes.substr(8, 4), std::string("\xFA\xFF\xFF\xFF", 4));
}

// Negative zero equals zero in a float comparison, so its sign can be seen just in the bytes.
TEST(BinaryRaster, FloatsKeepTheirBitsIncludingTheSignOfZero) {
    TempDir dir;
    const std::string path = (dir.path / "r.bin").string();
    const float values[3] = {-9999.0f, -0.0f, 0.1f};
    ASSERT_EQ(writeBinaryRaster(path.c_str(), 1, 3,
                                [&](std::int32_t, std::int32_t col) { return values[col]; }),
              WriteStatus::ok);
    const std::string bytes = readFile(path);
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x3c\x1c\xc6", 4));  // -9999.0f
    EXPECT_EQ(bytes.substr(4, 4), std::string("\x00\x00\x00\x80", 4));  // -0.0f
    float back = 0;
    std::memcpy(&back, bytes.data() + 8, 4);
    EXPECT_EQ(back, 0.1f);
}

TEST(BinaryRaster, PiecesMayEndAnywhereInARow) {
    struct Shape {
        std::int32_t cols, rows;
    };
    for (const Shape shape : {Shape{7, 1000}, Shape{3001, 4}, Shape{1, 1}}) {
        std::vector<std::int32_t> expected;
        // Rows run from the last to the first while columns keep their order, as the file is
        // expected to hold them. The one-cell shape leaves threads without work.
        for (std::int32_t row = shape.rows - 1; row >= 0; --row)
            for (std::int32_t col = 0; col < shape.cols; ++col)
                expected.push_back(row * 10000 + col);
        for (int threads : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(shape.cols) + " x " + std::to_string(shape.rows) + ", " +
                         std::to_string(threads) + " threads");
            TempDir dir;
            const std::string path = (dir.path / "r.bin").string();
            ASSERT_EQ(writeBinaryRaster(
                          path.c_str(), shape.rows, shape.cols,
                          [](std::int32_t row, std::int32_t col) { return row * 10000 + col; },
                          nullptr, threads),
                      WriteStatus::ok);
            EXPECT_EQ(integersOf(readFile(path)), expected);
        }
    }
}

TEST(BinaryRaster, ReportsOpenAndWriteFailures) {
    TempDir dir;
    auto cell = [](std::int32_t, std::int32_t) { return std::int32_t{7}; };
    EXPECT_EQ(writeBinaryRaster((dir.path / "no/r.bin").c_str(), 2, 2, cell),
              WriteStatus::cannotOpen);
    // The target opens but accepts no data, so the error has to be noticed while writing or
    // closing.
    EXPECT_EQ(writeBinaryRaster("/dev/full", 2, 2, cell), WriteStatus::writeFailed);
}

}  // namespace
}  // namespace topoprep
