#include "gis/crs.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <ogr_spatialref.h>

#include <cstdlib>
#include <memory>

namespace topoprep::gis {

CrsInfo crsOf(const OGRSpatialReference* crs) {
    CrsInfo info;
    if (crs == nullptr || crs->IsEmpty()) return info;
    info.present = true;
    info.projected = !crs->IsGeographic();
    if (info.projected) info.metresPerUnit = crs->GetLinearUnits(nullptr);
    const char* name = crs->GetName();
    info.name = name != nullptr ? name : "unnamed";
    const char* authority = crs->GetAuthorityName(nullptr);
    const char* code = crs->GetAuthorityCode(nullptr);
    if (authority != nullptr && code != nullptr && EQUAL(authority, "EPSG"))
        info.epsg = std::atoi(code);
    char* text = nullptr;
    if (crs->exportToWkt(&text) == OGRERR_NONE && text != nullptr) info.wkt = text;
    CPLFree(text);
    text = nullptr;
    const char* const esri[] = {"FORMAT=WKT1_ESRI", nullptr};
    if (crs->exportToWkt(&text, esri) == OGRERR_NONE && text != nullptr) info.esriWkt = text;
    CPLFree(text);
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    const char* const ignoreAxes[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES",
                                      "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
    info.wgs84 = info.epsg == 4326 || crs->IsSame(&wgs84, ignoreAxes) != 0;
    return info;
}

CrsInfo wgs84Crs() {
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    CrsInfo info = crsOf(&wgs84);
    info.present = false;
    return info;
}

CrsInfo crsOfText(const std::string& text) {
    // GDAL's own tools write .prj files with a leading line break, which its parser of
    // user input does not skip.
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    OGRSpatialReference crs;
    if (crs.SetFromUserInput(text.c_str() + start) != OGRERR_NONE) return {};
    // A .prj's ESRI WKT names no authority: the EPSG system it is, when GDAL finds one
    // surely (its name in ESRI WKT is ESRI's: "GCS_JGD_2011" for JGD2011).
    if (crs.GetAuthorityCode(nullptr) == nullptr) {
        std::unique_ptr<OGRSpatialReference, void (*)(OGRSpatialReference*)> match(
            crs.FindBestMatch(90, "EPSG"), [](OGRSpatialReference* p) { p->Release(); });
        if (match) return crsOf(match.get());
    }
    return crsOf(&crs);
}

}  // namespace topoprep::gis
