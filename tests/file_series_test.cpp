/*
 * Checks that writeFileSeries turns pieces produced on several threads into files identical to
 * ones written in order, and that it stops at the first failure. Each SeriesFile carries a
 * callback that fills a buffer with one numbered piece. The tests then compare the files on disk,
 * the order of the completion calls and the outcome with what a plain sequential loop would give.
 * Each scenario is repeated for every thread count in kThreadCounts, in a new temporary directory.
 */
#include "output/file_series.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace topoprep {
namespace {

using testing::readFile;
using testing::TempDir;

constexpr int kThreadCounts[] = {1, 2, 3, 8};

// Piece p of file f: a text whose length varies from piece to piece, so that pieces
// written out of order or into the wrong file show.
std::string pieceText(std::size_t file, std::int64_t piece) {
    // For file 1, piece 2 the padding is (2 * 7 + 1) % 13 = 2 dots, giving "f1p2..", while piece 3
    // gets 9 dots.
    return "f" + std::to_string(file) + "p" + std::to_string(piece) +
           std::string(static_cast<std::size_t>((piece * 7 + static_cast<std::int64_t>(file)) % 13),
                       '.') +
           "\n";
}

SeriesFile textFile(const std::string& path, std::size_t index, std::int64_t pieces) {
    SeriesFile file;
    // Callers keep the path strings alive and unmoved until the series is written, so this pointer
    // stays valid. That is why the tests fill their whole vector of paths before building any
    // file.
    file.path = path.c_str();
    file.head = "head " + std::to_string(index) + "\n";
    file.pieces = pieces;
    // The producer does not check the room itself. The longest piece used here, such as "f3p2999"
    // with 12 dots and a newline, takes 20 bytes.
    file.pieceRoom = 64;
    // The index is captured by value because the callback runs after textFile has returned. The
    // returned pointer marks the end of the piece, which tells its length.
    file.produce = [index](char* out, std::int64_t piece) {
        const std::string text = pieceText(index, piece);
        std::memcpy(out, text.data(), text.size());
        return out + text.size();
    };
    return file;
}

std::string expectedText(std::size_t index, std::int64_t pieces) {
    std::string text = "head " + std::to_string(index) + "\n";
    for (std::int64_t piece = 0; piece < pieces; ++piece)
        text += pieceText(index, piece);
    return text;
}

TEST(FileSeries, WritesEveryFileWholeAndInOrderWithEveryThreadCount) {
    // Files of many pieces, of one, and of none, so that producers cross file boundaries.
    const std::vector<std::int64_t> pieces = {500, 1, 0, 37, 1200};
    for (int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        TempDir dir;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < pieces.size(); ++i)
            paths.push_back((dir.path / ("f" + std::to_string(i))).string());
        std::vector<SeriesFile> files;
        for (std::size_t i = 0; i < pieces.size(); ++i)
            files.push_back(textFile(paths[i], i, pieces[i]));
        // Filled without a lock, so the test relies on the completion calls coming one at a time.
        // File 2, which has no pieces, must be reported in its turn too.
        std::vector<std::size_t> written;
        const SeriesOutcome outcome =
            writeFileSeries(files, threads, [&](std::size_t i) { written.push_back(i); });
        EXPECT_EQ(outcome.status, WriteStatus::ok);
        EXPECT_EQ(written, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
        for (std::size_t i = 0; i < pieces.size(); ++i)
            EXPECT_EQ(readFile(paths[i]), expectedText(i, pieces[i])) << "file " << i;
    }
}

TEST(FileSeries, AFileAfterThePreviousSeesItsInputUnchanged) {
    // File 0 writes values that file 1 overwrites as it is produced, in the opposite
    // order (as flowDir.asc does with the values flowDir.bin wrote south first): file 1's
    // first pieces change what file 0's last pieces read. File 1 is marked to wait, so
    // file 0 holds the values as they were.
    constexpr std::int64_t kPieces = 2000;
    for (int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        TempDir dir;
        const std::string readerPath = (dir.path / "reader").string();
        const std::string changerPath = (dir.path / "changer").string();
        // Made anew for each thread count, since the changer leaves every value as 'b'.
        std::vector<char> values(kPieces, 'a');
        SeriesFile reader;
        reader.path = readerPath.c_str();
        reader.pieces = kPieces;
        reader.pieceRoom = 1;
        reader.produce = [&values](char* out, std::int64_t piece) {
            std::this_thread::yield();  // leave the changer every chance to overtake
            *out = values[static_cast<std::size_t>(piece)];
            return out + 1;
        };
        // The copy takes over the piece count and room; the path, the waiting mark and the
        // producer are then replaced.
        SeriesFile changer = reader;
        changer.path = changerPath.c_str();
        changer.afterPrevious = true;
        changer.produce = [&values](char* out, std::int64_t piece) {
            // Piece 0 changes values[1999], the value the reader takes last. Both producers use
            // the vector without a lock, so only the wait set by afterPrevious keeps their
            // accesses apart.
            char& value = values[static_cast<std::size_t>(kPieces - 1 - piece)];
            value = 'b';
            *out = value;
            return out + 1;
        };
        const SeriesFile files[] = {reader, changer};
        ASSERT_EQ(writeFileSeries(files, threads).status, WriteStatus::ok);
        EXPECT_EQ(readFile(readerPath), std::string(kPieces, 'a'));
        EXPECT_EQ(readFile(changerPath), std::string(kPieces, 'b'));
    }
}

TEST(FileSeries, StopsAtTheFirstFailureAndCreatesNothingAfterIt) {
    struct Case {
        const char* description;
        std::size_t failing;
        const char* failingPath;  // relative to the temporary directory, or absolute
        WriteStatus status;
        const char* reasonEnd;
    };
    const Case cases[] = {
        {"cannot be created", 1, "missing/f1", WriteStatus::cannotOpen,
         "missing/f1: No such file or directory"},
        {"full device in the middle", 1, "/dev/full", WriteStatus::writeFailed,
         "/dev/full: No space left on device"},
        {"full device first, producers far ahead", 0, "/dev/full", WriteStatus::writeFailed,
         "/dev/full: No space left on device"},
    };
    for (const Case& c : cases) {
        for (int threads : kThreadCounts) {
            SCOPED_TRACE(std::string(c.description) + ", " + std::to_string(threads) + " threads");
            TempDir dir;
            std::vector<std::string> paths;
            for (std::size_t i = 0; i < 4; ++i)
                paths.push_back((dir.path / ("f" + std::to_string(i))).string());
            // An absolute path is used as it is. /dev/full can be opened but refuses the data
            // written to it, while the missing directory makes the opening itself fail.
            paths[c.failing] =
                c.failingPath[0] == '/' ? c.failingPath : (dir.path / c.failingPath).string();
            std::vector<SeriesFile> files;
            // Atomic because producers on different threads may increase it at once.
            std::atomic<std::int64_t> produced{0};
            for (std::size_t i = 0; i < paths.size(); ++i) {
                files.push_back(textFile(paths[i], i, 3000));
                // The capture copies the original producer into inner before the assignment
                // replaces it. Referring to files.back().produce from inside the lambda would make
                // it call itself.
                files.back().produce = [i, inner = files.back().produce, &produced](
                                           char* out, std::int64_t piece) {
                    ++produced;
                    return inner(out, piece);
                };
            }
            std::vector<std::size_t> written;
            const SeriesOutcome outcome =
                writeFileSeries(files, threads, [&](std::size_t i) { written.push_back(i); });
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_EQ(outcome.file, c.failing);
            // Only the end is compared, because a path in the temporary directory has a beginning
            // that changes from run to run.
            EXPECT_TRUE(outcome.reason.ends_with(c.reasonEnd)) << outcome.reason;
            for (std::size_t i = 0; i < c.failing; ++i) {
                EXPECT_EQ(readFile(paths[i]), expectedText(i, 3000));
                EXPECT_EQ(written[i], i);
            }
            // The failing file itself is never reported as written; when file 0 fails, the list
            // stays empty.
            EXPECT_EQ(written.size(), c.failing);
            for (std::size_t i = c.failing + 1; i < paths.size(); ++i)
                EXPECT_FALSE(testing::fs::exists(paths[i])) << paths[i];
            // A failed write ends the producing too, not only the writing.
            EXPECT_LT(produced.load(), 3000 * static_cast<std::int64_t>(paths.size()));
        }
    }
}

}  // namespace
}  // namespace topoprep
