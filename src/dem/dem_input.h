// The grid topoprep-dem conditions, made from the DEMs a user gives: a DEM already in
// one-arc-second cells on whole arc-seconds in WGS 84 (or a system GDAL holds to be the
// same) is taken cell for cell; several such are joined; anything else is warped to that
// grid by GDAL's warper, every piece of it. Joined and warped grids are virtual rasters in
// GDAL's memory, read (and warped) a band of rows at a time, so the DEMs are never held
// twice. A warped cell's value depends on its place alone: the whole DEM is warped onto
// whole arc-seconds and a window asked for is cut from that, never warped on its own.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace topoprep::dem {

enum class Resampling { bilinear, cubic, average, nearest };

// The name the summaries give a resampling: the option's own.
const char* resamplingName(Resampling resampling);
// The name GDAL's warper takes.
const char* gdalResampling(Resampling resampling);

struct DemRequest {
    std::vector<std::string> paths;
    Resampling resampling = Resampling::bilinear;
    std::optional<std::array<double, 4>> extent;  // west, south, east, north in degrees
    int band = 0;  // the elevations' band, from 1; 0: none named, for DEMs of one band
};

struct PreparedDem {
    PreparedDem() = default;
    PreparedDem(const PreparedDem&) = delete;
    PreparedDem& operator=(const PreparedDem&) = delete;
    ~PreparedDem();

    std::string path;  // what to open: the DEM itself or the virtual raster
    std::string how;   // "taken cell for cell", "warped from ... (bilinear)"
    bool warped = false;
    std::vector<std::string> files;        // every file read: the DEMs and their sources
    std::vector<std::string> memoryPaths;  // the virtual rasters, deleted with this
};

// Fails with a message and lines that help (the command that would fix the input).
bool prepareDem(const DemRequest& request, PreparedDem& prepared, std::string& error,
                std::vector<std::string>& details);

}  // namespace topoprep::dem
