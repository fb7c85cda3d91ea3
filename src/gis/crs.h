// Coordinate systems as the programs report and write them: a name, an EPSG code where
// there is one, WKT for GDAL and ESRI WKT for .prj files. GDAL's own type is only named
// here, for the modules that hold GDAL objects.
#pragma once

#include <string>

class OGRSpatialReference;

namespace topoprep::gis {

// A raster's coordinate system, as far as it names one.
struct CrsInfo {
    bool present = false;  // the raster names one (else it is taken as WGS 84)
    std::string name;      // "WGS 84", "JGD2011"
    int epsg = 0;          // its EPSG code, 0 when it has none
    std::string wkt;       // WKT2
    std::string esriWkt;   // as GDAL writes .prj files beside ESRI ASCII grids
    bool wgs84 = false;
    bool projected = false;
    double metresPerUnit = 1.0;  // of a projected system's coordinates
};

// WGS 84, the coordinate system of rasters that name none.
CrsInfo wgs84Crs();

// The coordinate system GDAL holds; not present for none.
CrsInfo crsOf(const OGRSpatialReference* crs);

// The coordinate system of a text GDAL reads (a .prj's ESRI WKT, WKT, "EPSG:4326"); not
// present when it reads none from it.
CrsInfo crsOfText(const std::string& text);

}  // namespace topoprep::gis
