/*
 * Gathers text in a one-megabyte block and hands full blocks to a stdio stream whose own buffering
 * is off. The first failed write sets a flag that makes later writes do nothing while the block
 * still empties, so a caller can go on appending and learn of the failure from close(). A
 * successful open or adopt has to come first, as the stream is used without a null check.
 */
#include "output/file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace topoprep {

FileWriter::~FileWriter() {
    if (file != nullptr) std::fclose(file);
}

// Only the first reason is kept, so a later failure in the close does not hide it. An error of 0
// means the system gave no reason.
void FileWriter::noteFailure(int error) {
    if (failureText.empty())
        failureText = path + ": " + (error != 0 ? std::strerror(error) : "write error");
}

bool FileWriter::open(const char* filePath) {
    path = filePath;
    failureText.clear();
    errno = 0;
    file = std::fopen(filePath, "wb");
    if (file == nullptr) {
        noteFailure(errno);
        return false;
    }
    return start();
}

bool FileWriter::adopt(int descriptor, const std::string& filePath) {
    path = filePath;
    failureText.clear();
    errno = 0;
    file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        // Recorded before the close below, which may change errno. The descriptor is still ours to
        // close, since fdopen takes it over only on success.
        noteFailure(errno);
        ::close(descriptor);
        return false;
    }
    return start();
}

bool FileWriter::start() {
    std::setvbuf(file, nullptr, _IONBF, 0);  // our own blocks go straight to the file
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    used = 0;
    failed = false;
    return true;
}

void FileWriter::flushBuffer() {
    errno = 0;
    if (!failed && used > 0 && std::fwrite(buffer.get(), 1, used, file) != used) {
        failed = true;
        noteFailure(errno);
    }
    // Emptied after a failure too, so that room() and append() still find space.
    used = 0;
}

void FileWriter::writeThrough(std::string_view text) {
    flushBuffer();
    errno = 0;
    if (!failed && !text.empty() && std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        failed = true;
        noteFailure(errno);
    }
}

void FileWriter::append(std::string_view text) {
    if (text.size() >= kBufferSize) {  // large blocks go straight to the file
        writeThrough(text);
        return;
    }
    while (!text.empty()) {
        if (used == kBufferSize) flushBuffer();
        // With 1048570 bytes used and 10 to add, 6 fill the block, it is flushed, and the other 4
        // start the next one.
        const std::size_t n = std::min(text.size(), kBufferSize - used);
        std::memcpy(buffer.get() + used, text.data(), n);
        used += n;
        text.remove_prefix(n);
    }
}

bool FileWriter::close(bool sync) {
    flushBuffer();
    errno = 0;
    if (sync && !failed && fdatasync(fileno(file)) != 0) {
        failed = true;
        noteFailure(errno);
    }
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    if (!closed) noteFailure(errno);
    // Keeps the destructor from closing the stream a second time.
    file = nullptr;
    return closed && !failed;
}

bool openOrSay(FileWriter& file, const std::string& path, std::string& error) {
    if (file.open(path.c_str())) return true;
    error = path + " cannot be created.";
    return false;
}

bool closeOrSay(FileWriter& file, const std::string& path, std::string& error) {
    if (file.close()) return true;
    error = path + " cannot be written.";
    return false;
}

bool writeWholeFile(const std::string& path, std::string_view text, std::string& error) {
    FileWriter file;
    if (!openOrSay(file, path, error)) return false;
    file.append(text);
    return closeOrSay(file, path, error);
}

}  // namespace topoprep
