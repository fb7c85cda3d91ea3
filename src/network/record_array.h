// An owning array of plain records whose storage is allocated without initialising them,
// or taken over from a block that held other values before. Unlike std::vector it lets
// several threads construct disjoint parts, so the cost of first touching a large block of
// fresh pages is shared out.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "input/input.h"

namespace topoprep {

template <class Record>
struct RecordArray {
    static_assert(std::is_trivially_destructible_v<Record> && std::is_trivially_copyable_v<Record>,
                  "records are released and copied as plain memory");

    RecordArray() = default;
    RecordArray(const RecordArray& other) {
        allocate(other.count);
        std::uninitialized_copy(other.begin(), other.end(), data());
    }
    RecordArray(RecordArray&& other) noexcept
        : storage(std::move(other.storage)), count(std::exchange(other.count, 0)) {}
    RecordArray& operator=(RecordArray other) noexcept {
        std::swap(storage, other.storage);
        std::swap(count, other.count);
        return *this;
    }

    // Storage for `n` records, none of them constructed yet: every one must be placed with
    // std::construct_at before it is read. Throws std::bad_alloc.
    void allocate(std::size_t n) {
        release();
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(Record)) throw std::bad_alloc();
        storage.allocate(n * sizeof(Record));
        count = n;
    }
    // Takes over `block`, which has room for `n` records. As after allocate, every record
    // must be placed before it is read.
    void adopt(ByteBlock&& block, std::size_t n) {
        storage = std::move(block);
        count = n;
    }
    void release() {
        storage = ByteBlock{};
        count = 0;
    }

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    Record* data() { return reinterpret_cast<Record*>(storage.data()); }
    const Record* data() const { return reinterpret_cast<const Record*>(storage.data()); }
    Record& operator[](std::size_t i) { return data()[i]; }
    const Record& operator[](std::size_t i) const { return data()[i]; }
    Record* begin() { return data(); }
    Record* end() { return data() + count; }
    const Record* begin() const { return data(); }
    const Record* end() const { return data() + count; }

private:
    ByteBlock storage;
    std::size_t count = 0;
};

}  // namespace topoprep
