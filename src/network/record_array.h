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

namespace topoprep {

template <class Record>
struct RecordArray {
    static_assert(std::is_trivially_destructible_v<Record> && std::is_trivially_copyable_v<Record>,
                  "records are released and copied as plain memory");

    RecordArray() = default;
    RecordArray(const RecordArray& other) {
        allocate(other.count);
        std::uninitialized_copy(other.begin(), other.end(), records);
    }
    RecordArray(RecordArray&& other) noexcept
        : records(std::exchange(other.records, nullptr)), count(std::exchange(other.count, 0)) {}
    RecordArray& operator=(RecordArray other) noexcept {
        std::swap(records, other.records);
        std::swap(count, other.count);
        return *this;
    }
    ~RecordArray() { release(); }

    // Storage for `n` records, none of them constructed yet: every one must be placed with
    // std::construct_at before it is read. Throws std::bad_alloc.
    void allocate(std::size_t n) {
        release();
        if (n == 0) return;
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(Record)) throw std::bad_alloc();
        records = static_cast<Record*>(::operator new(n * sizeof(Record)));
        count = n;
    }
    // Takes over `storage`, a block from ::operator new with room for `n` records. As after
    // allocate, every record must be placed before it is read.
    void adopt(void* storage, std::size_t n) {
        release();
        records = static_cast<Record*>(storage);
        count = n;
    }
    void release() {
        ::operator delete(records);
        records = nullptr;
        count = 0;
    }

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    Record* data() { return records; }
    const Record* data() const { return records; }
    Record& operator[](std::size_t i) { return records[i]; }
    const Record& operator[](std::size_t i) const { return records[i]; }
    Record* begin() { return records; }
    Record* end() { return records + count; }
    const Record* begin() const { return records; }
    const Record* end() const { return records + count; }

private:
    Record* records = nullptr;
    std::size_t count = 0;
};

}  // namespace topoprep
