// The gauge list of a batch: an RFC 4180 CSV file (read with libcsv) with a header row
// whose columns are found by name, ignoring case and spaces around it: id (or gauge,
// station, name), lon (longitude, x) and lat (latitude, y) required, area_km2
// (reported_km2, area) and area_uncertainty (the area's relative error, 0 when exact) optional (an
// empty cell means none), others ignored; the first name
// present serves. Ids from a station or name column may be any text: they are made folder
// names. Fields are separated by commas, semicolons or tabs, whichever the header line
// holds most of outside quotes. A faulty header refuses the file at once; faulty rows are
// all told, with what to change, before it is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace topoprep::catchment {

struct Gauge {
    std::string id;    // [A-Za-z0-9._-]+, not ".", no "..", unique ignoring case
    std::string name;  // the station's name the id was made from, if it was
    double lon = 0, lat = 0;
    double lonStep = 0, latStep = 0;  // the coordinates' last written decimal (coordinateStep)
    std::optional<double> areaKm2;
    std::optional<double> areaError;  // the area's relative error, as the list states it
    int line = 0;                     // where its row starts in the file
};

// The place of the last digit a coordinate is written with, in degrees: "35.03" 0.01,
// "35.0265" 0.0001, "135" 1; 0 for a number written otherwise (an exponent), taken as
// fine.
double coordinateStep(std::string_view text);

// The faulty rows told at most: then how many more.
inline constexpr int kMaxListFaults = 50;

// Parses the text of a gauge list; `name` names it in messages. False with one line in
// `error` naming the (first) line at fault, and the other faulty rows' lines, up to
// kMaxListFaults in all and a count of the rest, in `moreFaults`.
bool parseGaugeList(std::string_view text, const std::string& name, std::vector<Gauge>& gauges,
                    std::string& error, std::vector<std::string>* moreFaults = nullptr);

// The largest gauge list read (64 MiB: a million gauges take a few dozen).
inline constexpr std::uint64_t kMaxGaugeListBytes = std::uint64_t{64} << 20;

// Reads and parses the file at `path`, which must be a regular file of at most
// kMaxGaugeListBytes.
bool readGaugeList(const std::string& path, std::vector<Gauge>& gauges, std::string& error,
                   std::vector<std::string>* moreFaults = nullptr);

// Refuses a list whose id names one of the command's own files in WORKDIR (`reserved`,
// compared ignoring case), naming the line and the file.
bool refuseReservedIds(const std::vector<Gauge>& gauges, const std::string& name,
                       const std::vector<std::string>& reserved, const std::string& workdir,
                       std::string& error);

// Whether an id can name a folder: [A-Za-z0-9._-]+, not "." and no ".." anywhere, nor a
// leading '-'.
bool isSafeId(std::string_view id);

// A number with a decimal comma (as spreadsheets write it in many languages) reads as
// `value` once the comma is a point.
bool hasDecimalComma(const std::string& text, double& value);

// What follows "'135,1068' is not a number" for such a number, read as `pointed`.
std::string decimalCommaAdvice(double pointed);

// A CSV field as written: quoted (quotes doubled) when it holds a comma, a quote or a line
// break, as it is otherwise.
std::string csvField(std::string_view text);

}  // namespace topoprep::catchment
