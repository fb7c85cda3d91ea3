/*
 * Turns a filled grid into a linked flow network and measures it in passes that each build on the
 * one before. Outlet marking settles the `down` codes, these give the downCell links, and the
 * links give the `up` slots. Distance then spreads upstream from the outlets, its levels set the
 * order for summing flowAcc, and the sums pick the cells where river numbering starts. The passes
 * work in place on one row-major array, so their order matters.
 */
#include "network_reference.h"

#include <set>

namespace topoprep::testing {

namespace {

// Offsets go clockwise from the cell above. Flow code d uses entry d - 1, so code 3 is (0, 1), one
// column to the right.
constexpr int kDr[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kDc[8] = {0, 1, 1, 1, 0, -1, -1, -1};

void markOutletsLiterally(ReferenceNetwork& net, int row, int col) {
    ReferenceCell& cell = net.cells[static_cast<std::size_t>(row * net.cols + col)];
    if ((row == 1 || col == 1 || row == net.rows - 2 || col == net.cols - 2) &&
        cell.elevation != -9999.0f)
        cell.down = 0;
    // Scan order matters: a -1 cell that an earlier one has already set to 0 no longer matches and
    // spreads nothing. All eight links are valid because the caller skips the grid's rim.
    if (cell.down == -1) {
        cell.elevation = -9999.0f;
        for (int k = 0; k < 8; ++k)
            net.cells[static_cast<std::size_t>(cell.neighbor[k])].down = 0;
    }
}

}  // namespace

ReferenceNetwork referenceNetwork(const CellGrid& filled) {
    ReferenceNetwork net;
    net.rows = filled.rows;
    net.cols = filled.cols;
    const int n = net.rows * net.cols;
    net.cells.resize(static_cast<std::size_t>(n));
    for (int row = 0; row < net.rows; ++row) {
        for (int col = 0; col < net.cols; ++col) {
            const cellObject& source = filled.at(row, col);
            ReferenceCell& cell = net.cells[static_cast<std::size_t>(row * net.cols + col)];
            cell.elevation = source.elevation;
            cell.down = source.down;
            cell.distance = source.distance;
            cell.flowAcc = source.flowAcc;
            cell.riverNum = source.riverNum;
            for (int k = 0; k < 8; ++k) {
                const int r = row + kDr[k], c = col + kDc[k];
                cell.neighbor[k] =
                    (r >= 0 && r < net.rows && c >= 0 && c < net.cols) ? r * net.cols + c : -1;
                cell.up[k] = -1;
            }
        }
    }
    auto at = [&](int i) -> ReferenceCell& { return net.cells[static_cast<std::size_t>(i)]; };

    for (int row = 1; row < net.rows - 1; ++row)
        for (int col = 1; col < net.cols - 1; ++col)
            markOutletsLiterally(net, row, col);
    for (int i = 0; i < n; ++i)
        if (at(i).down > 0) at(i).downCell = at(i).neighbor[at(i).down - 1];
    // Donors take the first free slot, so slots follow donor index, not direction. Eight are
    // enough, as each donor is a different neighbour.
    for (int i = 0; i < n; ++i) {
        if (at(i).down >= 0 && at(i).downCell >= 0) {
            for (int& slot : at(at(i).downCell).up) {
                if (slot < 0) {
                    slot = i;
                    break;
                }
            }
        }
    }
    // An outlet without donors must go before numbering, or it would use up a river number.
    for (int i = 0; i < n; ++i) {
        if (at(i).down != 0) continue;
        bool anyUp = false;
        for (int slot : at(i).up)
            anyUp |= slot >= 0;
        if (anyUp) {
            at(i).distance = 0;
        } else {
            at(i).down = -9999;
            at(i).elevation = -9999.0f;
            at(i).flowAcc = -9999;
        }
    }

    // Distance: spread one level per scan until a scan finds no cell of the level.
    int level = 0;
    int other = 0;
    while (other < n) {
        other = 0;
        for (int i = 0; i < n; ++i) {
            if (at(i).distance == level) {
                for (int slot : at(i).up)
                    if (slot >= 0) at(slot).distance = at(i).distance + 1;
            } else {
                ++other;
            }
        }
        ++level;
    }
    // Basin area: deepest level first.
    for (int lvl = level; lvl >= 0; --lvl) {
        // Donors sit one level deeper, so their sums are final here. A chain of three cells
        // starting at 1 each ends as 1, 2, 3 at the outlet.
        for (int i = 0; i < n; ++i) {
            if (at(i).distance != lvl) continue;
            for (int slot : at(i).up)
                if (slot >= 0) at(i).flowAcc += at(slot).flowAcc;
        }
    }
    // River numbers: outlets in row-major order, then walks from every flowAcc-1 cell.
    int next = 1;
    for (int i = 0; i < n; ++i)
        if (at(i).down == 0) at(i).riverNum = next++;
    for (int i = 0; i < n; ++i) {
        if (at(i).flowAcc != 1) continue;
        // The first walk only looks for a number downstream; the second repeats the path and
        // writes it, stopping at the first numbered cell.
        int found = -9999;
        std::set<int> visited;
        for (int cell = i;;) {
            if (!visited.insert(cell).second) break;  // back at a visited cell: a loop
            found = at(cell).riverNum;
            if (found != -9999 || at(cell).downCell < 0) break;
            cell = at(cell).downCell;
        }
        visited.clear();
        for (int cell = i; at(cell).riverNum == -9999 && at(cell).downCell >= 0;
             cell = at(cell).downCell) {
            if (!visited.insert(cell).second) break;
            at(cell).riverNum = found;
        }
    }
    // Cells whose flow ends in a closed loop.
    for (int i = 0; i < n; ++i) {
        // A walk that ends on a repeated cell counts its start, so cells draining into a loop
        // count as well as its members.
        std::set<int> visited;
        int cell = i;
        while (cell >= 0 && visited.insert(cell).second)
            cell = at(cell).downCell;
        if (cell >= 0) ++net.cellsInLoops;
    }
    return net;
}

}  // namespace topoprep::testing
