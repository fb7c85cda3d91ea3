// Fuzzes the gauge-list reader on arbitrary bytes: it either gives gauges that hold
// together (safe ids unique ignoring case, finite coordinates, positive areas) or refuses
// the file with one message line that names it.
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catchment/gauge_list.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace topoprep;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<catchment::Gauge> gauges;
    std::string error;
    if (!catchment::parseGaugeList(text, "gauges.csv", gauges, error)) {
        fuzz::require(!error.empty() && error.find('\n') == std::string::npos, "one line");
        fuzz::require(error.rfind("gauges.csv", 0) == 0, "the message names the file");
        return 0;
    }
    fuzz::require(error.empty(), "a message after success");
    fuzz::require(!gauges.empty(), "success without gauges");
    // Ids that would name the batch's own files are refused, with the line, and no others.
    bool clash = false;
    for (const catchment::Gauge& gauge : gauges) {
        std::string lower;
        for (char c : gauge.id)
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        clash = clash || lower == "catchments.csv" || lower == ".catchments.csv.tmp" ||
                lower == "catchments.gpkg";
    }
    const bool accepted = catchment::refuseReservedIds(
        gauges, "gauges.csv", {"catchments.csv", ".catchments.csv.tmp", "Catchments.gpkg"}, "w",
        error);
    fuzz::require(accepted == !clash, "a reserved id");
    fuzz::require(accepted || (error.rfind("gauges.csv line ", 0) == 0 &&
                               error.find('\n') == std::string::npos),
                  "the message names the file and line");
    std::set<std::string> ids;
    int line = 0;
    for (const catchment::Gauge& gauge : gauges) {
        fuzz::require(catchment::isSafeId(gauge.id), "an unsafe id");
        std::string lower;
        for (char c : gauge.id)
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        fuzz::require(ids.insert(lower).second, "a repeated id");
        fuzz::require(std::isfinite(gauge.lon) && std::isfinite(gauge.lat), "a coordinate");
        fuzz::require(!gauge.areaKm2 || *gauge.areaKm2 > 0, "an area");
        fuzz::require(gauge.line > line, "lines in order");
        line = gauge.line;
    }
    return 0;
}
