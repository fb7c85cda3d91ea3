// The catchment for a GIS: its outline along cell edges (outline.h) at the rasters' exact
// georeference, the gauge as given, the snapped cell's centre and the study area's
// rectangle, as GeoPackage layers (vector_file.h) and as GeoJSON for web maps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catchment/report.h"
#include "catchment/study_window.h"
#include "gis/vector_file.h"
#include "input/input.h"

namespace topoprep::catchment {

using gis::Point;
using gis::PointRing;
using gis::PolygonRings;
using gis::VectorLayer;

struct CatchmentGeometry {
    std::vector<PolygonRings> outline;  // one polygon per 8-connected part (one, normally)
    PointRing studyArea;
    Point gauge{}, outlet{};
};

// The geometry of the catchment's mask (windowMask) in the study window of a raster of
// geometry `raster`. Throws std::bad_alloc.
CatchmentGeometry catchmentGeometry(const std::vector<std::uint8_t>& mask, const CellWindow& window,
                                    const TileHeader& raster, const CatchmentReport& report);

// The window's rectangle, counter-clockwise from its north-west corner.
PointRing windowRectangle(const CellWindow& window, const TileHeader& raster);

// The layers catchment, gauge, outlet and study_area of one gauge (`id`).
std::vector<VectorLayer> catchmentLayers(const std::string& id, const CatchmentReport& report,
                                         const CatchmentGeometry& geometry);

// The outline alone with the catchment layer's fields, as an RFC 7946 FeatureCollection.
std::string catchmentGeoJson(const std::string& id, const CatchmentReport& report,
                             const CatchmentGeometry& geometry);

}  // namespace topoprep::catchment
