// A buffered output file that is written in large blocks and checks every write and the
// close, so that a full disk is reported instead of passing as success.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace topoprep {

struct FileWriter {
    FileWriter() = default;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter();

    // Creates or truncates the file; false when it cannot be created.
    bool open(const char* path);
    // Takes over a descriptor already open for writing (closed by close()); `path` names
    // the file in failures.
    bool adopt(int descriptor, const std::string& path);
    // At least `size` (<= kRoomLimit) free bytes to format into; `commit` marks how far
    // they were used.
    char* room(std::size_t size) {
        if (kBufferSize - used < size) flushBuffer();
        return buffer.get() + used;
    }
    void commit(char* newEnd) { used = static_cast<std::size_t>(newEnd - buffer.get()); }
    void append(std::string_view text);
    // Writes what is buffered, then `text` straight from where it is: for large blocks.
    void writeThrough(std::string_view text);
    // Whether a write has failed (the close reports it too).
    bool hasFailed() const { return failed; }
    // Writes what is buffered and closes; false when any write or the close failed. With
    // `sync` the data reach the disk before the close (for files renamed into place).
    bool close(bool sync = false);
    // After a failure: the path and the system's reason for the first failure, e.g.
    // "./output/arcgis/cutDem.asc: No such file or directory".
    const std::string& failure() const { return failureText; }

    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;
    static constexpr std::size_t kRoomLimit = 4096;

private:
    bool start();
    void flushBuffer();
    void noteFailure(int error);

    std::string path;
    std::string failureText;
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0;
    bool failed = false;
};

// Opening and closing with the messages of the tools' own files (VRTs, pictures, working
// directories): "PATH cannot be created." and "PATH cannot be written.".
bool openOrSay(FileWriter& file, const std::string& path, std::string& error);
bool closeOrSay(FileWriter& file, const std::string& path, std::string& error);
// A whole file from one text, with the same messages.
bool writeWholeFile(const std::string& path, std::string_view text, std::string& error);

}  // namespace topoprep
