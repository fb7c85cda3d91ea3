#include "dem/tiles/tile_records.h"

#include <algorithm>
#include <utility>

namespace topoprep::dem {

namespace {

const char* const kSideNames[4] = {"north", "south", "west", "east"};

// The sides of a tile: `rows` or `cols` values each.
template <class T>
void putSides(TileFile& file, const char* what, const std::vector<T> (&sides)[4]) {
    for (int s = 0; s < 4; ++s)
        file.put(std::string(what) + "." + kSideNames[s], sides[s]);
}

template <class T>
bool getSides(const TileFile& file, const std::string& path, const char* what, std::int64_t rows,
              std::int64_t cols, std::vector<T> (&sides)[4], std::string& error) {
    for (int s = 0; s < 4; ++s) {
        const std::string name = std::string(what) + "." + kSideNames[s];
        if (!file.get(path, name, sides[s], error)) return false;
        const std::int64_t length = s == kNorth || s == kSouth ? cols : rows;
        if (static_cast<std::int64_t>(sides[s].size()) != length) {
            error = path + ": the array " + name + " does not fit the tile.";
            return false;
        }
    }
    return true;
}

// The tile's size: rows and cols of at least one cell, and not more cells than a grid has.
bool getSize(const TileFile& file, const std::string& path, std::int64_t& rows, std::int64_t& cols,
             std::string& error) {
    std::vector<std::int64_t> size;
    if (!file.get(path, "size", size, error)) return false;
    if (size.size() != 2 || size[0] < 1 || size[1] < 1 || size[0] > (std::int64_t{1} << 31) ||
        size[1] > (std::int64_t{1} << 31) / size[0]) {
        error = path + ": the tile's size is not one.";
        return false;
    }
    rows = size[0];
    cols = size[1];
    return true;
}

bool inconsistent(const std::string& path, const char* what, std::string& error) {
    error = path + ": " + what + ".";
    return false;
}

// Whether every edge cell's group (or label) is at most `last`.
bool sidesWithin(const std::vector<std::uint32_t> (&sides)[4], std::uint32_t last) {
    for (const auto& side : sides)
        if (std::any_of(side.begin(), side.end(), [&](std::uint32_t g) { return g > last; }))
            return false;
    return true;
}

}  // namespace

TileFile spillsFile(const TileSpills& s) {
    TileFile file;
    file.put("size", std::vector<std::int64_t>{s.rows, s.cols});
    file.put("labels", std::vector<std::uint32_t>{s.labels});
    std::vector<std::uint32_t> a, b;
    std::vector<float> level;
    for (const SpillEdge& e : s.edges) {
        a.push_back(e.a);
        b.push_back(e.b);
        level.push_back(e.level);
    }
    file.put("edge.a", a);
    file.put("edge.b", b);
    file.put("edge.level", level);
    putSides(file, "label", s.sideLabels);
    putSides(file, "z", s.sideZ);
    return file;
}

bool spillsOf(const TileFile& file, const std::string& path, TileSpills& s, std::string& error) {
    s = TileSpills{};
    std::vector<std::uint32_t> labels, a, b;
    std::vector<float> level;
    if (!getSize(file, path, s.rows, s.cols, error) || !file.get(path, "labels", labels, error) ||
        !file.get(path, "edge.a", a, error) || !file.get(path, "edge.b", b, error) ||
        !file.get(path, "edge.level", level, error) ||
        !getSides(file, path, "label", s.rows, s.cols, s.sideLabels, error) ||
        !getSides(file, path, "z", s.rows, s.cols, s.sideZ, error))
        return false;
    if (labels.size() != 1 || labels[0] > s.rows * s.cols)
        return inconsistent(path, "its count of labels does not fit the tile", error);
    s.labels = labels[0];
    const std::uint32_t last = s.labels + 1;
    if (a.size() != b.size() || a.size() != level.size())
        return inconsistent(path, "its meetings' arrays differ in length", error);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == kNoLabel || b[i] == kNoLabel || a[i] > last || b[i] > last)
            return inconsistent(path, "a meeting names a label the tile has not", error);
        s.edges.push_back({a[i], b[i], level[i]});
    }
    if (!sidesWithin(s.sideLabels, last))
        return inconsistent(path, "an edge cell names a label the tile has not", error);
    return true;
}

TileFile floodFile(TileFlood f) {
    TileFile file;
    file.put("size", std::vector<std::int64_t>{f.rows, f.cols});
    file.put("labels", std::vector<std::uint32_t>{f.labels});
    file.put("label", std::move(f.label));
    file.put("level", std::move(f.level));
    return file;
}

bool floodOf(const TileFile& file, const std::string& path, TileFlood& f, std::string& error) {
    f = TileFlood{};
    std::vector<std::uint32_t> labels;
    if (!getSize(file, path, f.rows, f.cols, error) || !file.get(path, "labels", labels, error) ||
        !file.get(path, "label", f.label, error) || !file.get(path, "level", f.level, error))
        return false;
    const auto cells = static_cast<std::size_t>(f.rows * f.cols);
    if (labels.size() != 1 || labels[0] > cells || f.label.size() != cells ||
        f.level.size() != cells)
        return inconsistent(path, "its arrays do not fit the tile", error);
    f.labels = labels[0];
    return true;
}

TileFile lowsFile(const TileLows& t) {
    TileFile file;
    file.put("size", std::vector<std::int64_t>{t.rows, t.cols});
    file.put("out", t.out);
    putSides(file, "group", t.sideGroups);
    return file;
}

bool lowsOf(const TileFile& file, const std::string& path, TileLows& t, std::string& error) {
    t = TileLows{};
    if (!getSize(file, path, t.rows, t.cols, error) || !file.get(path, "out", t.out, error) ||
        !getSides(file, path, "group", t.rows, t.cols, t.sideGroups, error))
        return false;
    if (t.out.empty() || static_cast<std::int64_t>(t.out.size()) > t.rows * t.cols + 1)
        return inconsistent(path, "its groups do not fit the tile", error);
    t.groups = static_cast<std::uint32_t>(t.out.size() - 1);
    if (!sidesWithin(t.sideGroups, t.groups))
        return inconsistent(path, "an edge cell names a group the tile has not", error);
    return true;
}

TileFile flowsFile(const TileFlows& f) {
    TileFile file;
    file.put("size", std::vector<std::int64_t>{f.rows, f.cols});
    std::vector<std::int64_t> cell, count, area;
    std::vector<std::uint8_t> step;
    for (const FlowExit& x : f.exits) {
        cell.push_back(x.cell);
        step.push_back(static_cast<std::uint8_t>(x.step));
        count.push_back(x.count);
        area.push_back(x.area);
    }
    file.put("exit.cell", cell);
    file.put("exit.step", step);
    file.put("exit.count", count);
    file.put("exit.area", area);
    file.put("edge.cell", f.edgeCells);
    file.put("edge.leaves", f.leavesBy);
    return file;
}

bool flowsOf(const TileFile& file, const std::string& path, TileFlows& f, std::string& error) {
    f = TileFlows{};
    std::vector<std::int64_t> cell, count, area;
    std::vector<std::uint8_t> step;
    if (!getSize(file, path, f.rows, f.cols, error) || !file.get(path, "exit.cell", cell, error) ||
        !file.get(path, "exit.step", step, error) || !file.get(path, "exit.count", count, error) ||
        !file.get(path, "exit.area", area, error) ||
        !file.get(path, "edge.cell", f.edgeCells, error) ||
        !file.get(path, "edge.leaves", f.leavesBy, error))
        return false;
    auto onEdge = [&](std::int64_t c) {
        const std::int64_t r = c / f.cols, k = c % f.cols;
        return c >= 0 && c < f.rows * f.cols &&
               (r == 0 || k == 0 || r == f.rows - 1 || k == f.cols - 1);
    };
    if (cell.size() != step.size() || cell.size() != count.size() || cell.size() != area.size() ||
        f.edgeCells.size() != f.leavesBy.size())
        return inconsistent(path, "its arrays differ in length", error);
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (!onEdge(cell[i]) || step[i] > 7 || count[i] < 1 || area[i] < 0)
            return inconsistent(path, "an exit is not one of the tile's edge cells", error);
        f.exits.push_back({cell[i], step[i], count[i], area[i]});
    }
    if (!std::is_sorted(f.edgeCells.begin(), f.edgeCells.end()) ||
        !std::all_of(f.edgeCells.begin(), f.edgeCells.end(), onEdge))
        return inconsistent(path, "its edge cells are not the tile's, in order", error);
    const auto exits = static_cast<std::int64_t>(f.exits.size());
    if (std::any_of(f.leavesBy.begin(), f.leavesBy.end(),
                    [&](std::int64_t by) { return by < -1 || by >= exits; }))
        return inconsistent(path, "an edge cell leaves by an exit the tile has not", error);
    return true;
}

TileFile inflowsFile(const std::vector<FlowInflow>& inflows) {
    std::vector<std::int64_t> cell, count, area;
    for (const FlowInflow& f : inflows) {
        cell.push_back(f.cell);
        count.push_back(f.count);
        area.push_back(f.area);
    }
    TileFile file;
    file.put("cell", cell);
    file.put("count", count);
    file.put("area", area);
    return file;
}

bool inflowsOf(const TileFile& file, const std::string& path, std::int64_t cells,
               std::vector<FlowInflow>& inflows, std::string& error) {
    std::vector<std::int64_t> cell, count, area;
    if (!file.get(path, "cell", cell, error) || !file.get(path, "count", count, error) ||
        !file.get(path, "area", area, error))
        return false;
    if (cell.size() != count.size() || cell.size() != area.size())
        return inconsistent(path, "its arrays differ in length", error);
    inflows.clear();
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] < 0 || cell[i] >= cells || count[i] < 0 || area[i] < 0)
            return inconsistent(path, "an inflow is not into one of the tile's cells", error);
        inflows.push_back({cell[i], count[i], area[i]});
    }
    return true;
}

TileFile groupsFile(const TileGroups& g) {
    TileFile file;
    file.put("size", std::vector<std::int64_t>{g.rows, g.cols});
    file.put("groups", std::vector<std::uint32_t>{g.groups});
    putSides(file, "group", g.sideGroups);
    return file;
}

bool groupsOf(const TileFile& file, const std::string& path, TileGroups& g, std::string& error) {
    g = TileGroups{};
    std::vector<std::uint32_t> groups;
    if (!getSize(file, path, g.rows, g.cols, error) || !file.get(path, "groups", groups, error) ||
        !getSides(file, path, "group", g.rows, g.cols, g.sideGroups, error))
        return false;
    if (groups.size() != 1 || groups[0] > g.rows * g.cols)
        return inconsistent(path, "its groups do not fit the tile", error);
    g.groups = groups[0];
    if (!sidesWithin(g.sideGroups, g.groups))
        return inconsistent(path, "an edge cell names a group the tile has not", error);
    return true;
}

TileFile flatsFile(FlatTile f) {
    TileFile file;
    file.put("size", std::vector<std::int64_t>{f.rows, f.cols});
    file.put("pieces", std::vector<std::int32_t>{f.pieces});
    file.put("outlets", std::vector<std::int64_t>{f.outlets});
    file.put("flat", std::move(f.flat));
    file.put("piece", std::move(f.piece));
    file.put("low", std::move(f.lowSeed));
    file.put("high", std::move(f.highSeed));
    file.put("equal", std::move(f.equal));
    file.put("across", std::move(f.across));
    return file;
}

bool flatsOf(const TileFile& file, const std::string& path, FlatTile& f, std::string& error) {
    f = FlatTile{};
    std::vector<std::int32_t> pieces;
    std::vector<std::int64_t> outlets;
    if (!getSize(file, path, f.rows, f.cols, error) || !file.get(path, "pieces", pieces, error) ||
        !file.get(path, "outlets", outlets, error) || !file.get(path, "flat", f.flat, error) ||
        !file.get(path, "piece", f.piece, error) || !file.get(path, "low", f.lowSeed, error) ||
        !file.get(path, "high", f.highSeed, error) || !file.get(path, "equal", f.equal, error) ||
        !file.get(path, "across", f.across, error))
        return false;
    const std::size_t n = f.flat.size();
    // Every piece has a flat cell at least.
    if (pieces.size() != 1 || outlets.size() != 1 || pieces[0] < 0 ||
        static_cast<std::size_t>(pieces[0]) > f.flat.size() ||
        static_cast<std::int64_t>(n) > f.rows * f.cols || f.piece.size() != n ||
        f.lowSeed.size() != n || f.highSeed.size() != n || f.equal.size() != n ||
        f.across.size() != n)
        return inconsistent(path, "its flats' arrays do not fit each other", error);
    f.pieces = pieces[0];
    f.outlets = outlets[0];
    for (std::size_t s = 0; s < n; ++s)
        if (f.flat[s] < 0 || f.flat[s] >= f.rows * f.cols ||
            (s > 0 && f.flat[s] <= f.flat[s - 1]) || f.piece[s] < 0 || f.piece[s] >= f.pieces)
            return inconsistent(path, "a flat cell or piece lies outside the tile", error);
    return true;
}

TileFile stepsFile(const FlatSteps& s) {
    TileFile file;
    file.put("edge.cell", s.edgeCells);
    file.put("edge.towards", s.startTowards);
    file.put("edge.away", s.startAway);
    file.put("joined.piece", s.joinedPieces);
    file.put("joined.height", s.joinedHeights);
    file.put("ring.cell", s.ringCells);
    file.put("ring.gradient", s.ringGradients);
    file.put("spread.towards", s.spread.towards);
    file.put("spread.away", s.spread.away);
    return file;
}

bool stepsOf(const TileFile& file, const std::string& path, const FlatTile& f, FlatSteps& s,
             std::string& error) {
    s = FlatSteps{};
    if (!file.get(path, "edge.cell", s.edgeCells, error) ||
        !file.get(path, "edge.towards", s.startTowards, error) ||
        !file.get(path, "edge.away", s.startAway, error) ||
        !file.get(path, "joined.piece", s.joinedPieces, error) ||
        !file.get(path, "joined.height", s.joinedHeights, error) ||
        !file.get(path, "ring.cell", s.ringCells, error) ||
        !file.get(path, "ring.gradient", s.ringGradients, error) ||
        !file.get(path, "spread.towards", s.spread.towards, error) ||
        !file.get(path, "spread.away", s.spread.away, error))
        return false;
    if (s.startTowards.size() != s.edgeCells.size() || s.startAway.size() != s.edgeCells.size() ||
        s.joinedHeights.size() != s.joinedPieces.size() ||
        s.ringGradients.size() != s.ringCells.size() ||
        s.spread.away.size() != s.spread.towards.size() ||
        (!s.spread.towards.empty() && s.spread.towards.size() != f.flat.size()))
        return inconsistent(path, "its arrays differ in length", error);
    auto isSteps = [](std::int32_t v) { return v >= 1; };
    if (!std::all_of(s.spread.towards.begin(), s.spread.towards.end(), isSteps) ||
        !std::all_of(s.spread.away.begin(), s.spread.away.end(), isSteps))
        return inconsistent(path, "a flat cell's steps are below 1", error);
    for (std::int64_t cell : s.edgeCells)
        if (!std::binary_search(f.flat.begin(), f.flat.end(), cell))
            return inconsistent(path, "an edge cell is not one of the tile's flat cells", error);
    for (std::int32_t p : s.joinedPieces)
        if (p < 0 || p >= f.pieces)
            return inconsistent(path, "a piece is not one of the tile's", error);
    const std::int64_t ring = (f.rows + 2) * (f.cols + 2);
    for (std::size_t i = 0; i < s.ringCells.size(); ++i)
        if (s.ringCells[i] < 0 || s.ringCells[i] >= ring ||
            (i > 0 && s.ringCells[i] <= s.ringCells[i - 1]))
            return inconsistent(path, "a ring cell lies outside the tile's ring", error);
    return true;
}

}  // namespace topoprep::dem
