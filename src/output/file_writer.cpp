#include "output/file_writer.h"

#include <algorithm>
#include <cstring>

namespace topoprep {

FileWriter::~FileWriter() {
    if (file != nullptr) std::fclose(file);
}

bool FileWriter::open(const char* path) {
    file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    std::setvbuf(file, nullptr, _IONBF, 0);  // our own blocks go straight to the file
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    used = 0;
    failed = false;
    return true;
}

void FileWriter::flushBuffer() {
    if (!failed && used > 0 && std::fwrite(buffer.get(), 1, used, file) != used) failed = true;
    used = 0;
}

void FileWriter::append(std::string_view text) {
    if (text.size() >= kBufferSize) {  // large blocks go straight to the file
        flushBuffer();
        if (!failed && std::fwrite(text.data(), 1, text.size(), file) != text.size()) failed = true;
        return;
    }
    while (!text.empty()) {
        if (used == kBufferSize) flushBuffer();
        const std::size_t n = std::min(text.size(), kBufferSize - used);
        std::memcpy(buffer.get() + used, text.data(), n);
        used += n;
        text.remove_prefix(n);
    }
}

bool FileWriter::close() {
    flushBuffer();
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    return closed && !failed;
}

}  // namespace topoprep
