// A deterministic, realistic test tile: multi-octave noise terrain with a sea, depressions
// filled by a priority flood so that every land cell drains to the sea or off the tile,
// D8 steepest-descent ESRI codes, upstream cell count and area accumulated from them, and
// a sprinkle of no-data cells; plus the study area of the central (N - 200)^2 cells.
#pragma once

#include <cstdint>
#include <string>

namespace tilegen {

// The study-area file's text for an N x N tile at (135, 35) with one-arc-second cells:
// the central (N - 200) x (N - 200) cells, its corner placed half a cell inside the
// window's south-west cell so that the window rule's truncation lands on row and column 100.
std::string clipAreaText(int n);
// The header shared by the four grids.
std::string headerText(int n);

// Writes DIR/input/n35e135_{elv,dir,upa,upg}.asc, DIR/clipArea.dat and creates
// DIR/output/arcgis. False with `error` filled when a file cannot be written.
bool generateTile(int n, std::uint64_t seed, const std::string& dir, std::string& error);

}  // namespace tilegen
