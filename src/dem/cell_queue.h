// The plain queue of a flood's cells that skip its heap.
#pragma once

#include <cstddef>
#include <vector>

namespace topoprep::dem {

// A queue of cells that is emptied before it grows again: a vector and a read position.
template <class Cell>
struct CellQueue {
    std::vector<Cell> cells;
    std::size_t head = 0;
    bool empty() const { return head == cells.size(); }
    void push(Cell cell) { cells.push_back(cell); }
    Cell pop() {
        const Cell cell = cells[head++];
        if (head == cells.size()) cells.clear(), head = 0;
        return cell;
    }
};

}  // namespace topoprep::dem
