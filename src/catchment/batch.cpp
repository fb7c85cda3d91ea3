#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "catchment/gauge_job.h"
#include "catchment/gauge_list.h"
#include "driver/process.h"
#include "output/number_format.h"

namespace topoprep::catchment {

using namespace gis;

namespace {

namespace fs = std::filesystem;

// One row of catchments.csv as values: what is known of a gauge, none where nothing is.
std::vector<FieldValue> tableValues(const Gauge& gauge, const Job& job, bool ok) {
    const CatchmentReport& r = job.report;
    const bool snapped = job.reached >= Reached::snapped;
    const bool traced = job.reached >= Reached::traced;
    const bool placed = job.reached >= Reached::placed;
    auto real = [](bool known, double value) { return known ? FieldValue(value) : FieldValue(); };
    auto count = [](bool known, std::int64_t value) {
        return known ? FieldValue(value) : FieldValue();
    };
    const std::string reason = !ok                             ? job.failure.message
                               : job.unchanged                 ? "unchanged"
                               : job.report.replacedUnfinished ? "replaced unfinished"
                                                               : "";
    // The advice a single run prints after its message (a swap, the area's units, the best
    // candidates) or beside its summary (its warnings), one piece after another.
    std::vector<std::string> pieces = ok ? std::vector<std::string>{} : job.failure.details;
    pieces.insert(pieces.end(), r.warnings.begin(), r.warnings.end());
    std::string hint;
    for (const std::string& piece : pieces) {
        const std::size_t start = piece.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        hint += (hint.empty() ? "" : " | ") + piece.substr(start);
    }
    return {gauge.id,
            std::string(ok ? "ok" : "failed"),
            reason,
            gauge.lon,
            gauge.lat,
            real(snapped, r.snappedLon),
            real(snapped, r.snappedLat),
            real(snapped, r.movedMetres),
            real(snapped, r.upa),
            real(gauge.areaKm2.has_value(), gauge.areaKm2.value_or(0)),
            real(snapped && r.relativeError.has_value(), r.relativeError.value_or(0)),
            count(traced, r.cellsTraced),
            count(placed, r.area.cols),
            count(placed, r.area.rows),
            hint,
            gauge.name,
            real(r.confidence.has_value(), r.confidence.value_or(0)),
            real(r.rival.has_value(), r.rival ? r.rival->upa : 0)};
}

// The values as a line of catchments.csv.
std::string csvLine(const std::vector<FieldValue>& values) {
    std::string line;
    for (const FieldValue& v : values) {
        if (!line.empty() || &v != &values.front()) line += ',';
        if (const auto* n = std::get_if<std::int64_t>(&v))
            line += intText(*n);
        else if (const auto* d = std::get_if<double>(&v))
            line += exactText(*d);
        else if (const auto* text = std::get_if<std::string>(&v))
            line += csvField(*text);
    }
    return line + "\n";
}

// catchments.csv's columns as layer fields.
std::vector<VectorField> tableFields() {
    const FieldType t = FieldType::text, r = FieldType::real, n = FieldType::integer;
    return {{"id", t},         {"status", t},       {"reason", t},      {"lon", r},
            {"lat", r},        {"snapped_lon", r},  {"snapped_lat", r}, {"moved_m", r},
            {"upa_km2", r},    {"reported_km2", r}, {"area_error", r},  {"cells", n},
            {"cols", n},       {"rows", n},         {"hint", t},        {"name", t},
            {"confidence", r}, {"rival_km2", r}};
}

// The batch's layers, one feature per gauge (failed ones in `gauge` only).
constexpr std::ptrdiff_t kTracedAreaField = 9;  // after upa_km2
struct BatchLayers {
    std::vector<VectorLayer> layers;
    BatchLayers() : layers(4) {
        const char* const names[] = {"catchment", "gauge", "outlet", "study_area"};
        // Beside the table's columns, the traced catchment's own area next to the raster's.
        std::vector<VectorField> fields = tableFields();
        fields.insert(fields.begin() + kTracedAreaField, {"area_km2", FieldType::real});
        for (int i = 0; i < 4; ++i) {
            layers[static_cast<std::size_t>(i)].name = names[i];
            layers[static_cast<std::size_t>(i)].fields = fields;
        }
        layers[1].geometry = layers[2].geometry = GeometryKind::point;
    }
    void add(const Gauge& gauge, std::vector<FieldValue> values, FieldValue tracedArea,
             const CatchmentGeometry* geometry) {
        values.insert(values.begin() + kTracedAreaField, std::move(tracedArea));
        layers[1].features.push_back({{}, {Point{gauge.lon, gauge.lat}}, values});
        if (geometry == nullptr) return;
        layers[0].features.push_back({geometry->outline, {}, values});
        layers[2].features.push_back({{}, {geometry->outlet}, values});
        layers[3].features.push_back({{PolygonRings{geometry->studyArea}}, {}, values});
    }
};

const char* const kTableName = "catchments.csv";
const char* const kLayersName = "catchments.gpkg";
// The ids of the gauges that went well, one a line, for the loop printed at the end to read:
// a name in catchments.csv may hold a quoted line break, which a shell loop cannot parse.
const char* const kOkListName = "ok_gauges.txt";
const char* const kTableHeader =
    "id,status,reason,lon,lat,snapped_lon,snapped_lat,moved_m,upa_km2,reported_km2,area_error,"
    "cells,cols,rows,hint,name,confidence,rival_km2\n";
// What every table this command wrote begins with: today's, and the earlier ones, which
// named the reported area area_km2 and had no hint.
const char* const kTableHeaderStarts[] = {
    "id,status,reason,lon,lat,snapped_lon,snapped_lat,moved_m,upa_km2,reported_km2,area_error,"
    "cells,cols,rows",
    "id,status,reason,lon,lat,snapped_lon,snapped_lat,moved_m,upa_km2,area_km2,area_error,"
    "cells,cols,rows"};

// The batch's table may replace only a table of its own, or anything with --force, and
// never an input (the gauge list itself, say).
// Whether the batch's own file `name` may be replaced: absent, or a plain file that is no
// input; `present` tells whether it is there.
bool checkBatchFile(const OwnedFolder& root, const char* name, const std::vector<InputFile>& inputs,
                    bool& present, std::string& error) {
    const std::string path = root.pathOf(name);
    present = false;
    switch (entryKind(root, name)) {
        case EntryKind::absent:
            return true;
        case EntryKind::link:
            error = linkRefusal(path);
            return false;
        case EntryKind::file:
            break;
        default:
            error = path + " exists and is not a file.";
            return false;
    }
    present = true;
    return refuseInput(root, name, root.path, name, inputs, error);
}

bool checkTable(const OwnedFolder& root, const std::vector<InputFile>& inputs, bool force,
                std::string& error) {
    bool table = false, layers = false, list = false;
    if (!checkBatchFile(root, kTableName, inputs, table, error) ||
        !checkBatchFile(root, kLayersName, inputs, layers, error) ||
        !checkBatchFile(root, kOkListName, inputs, list, error))
        return false;
    if (force || (!table && !layers && !list)) return true;
    // The layers go with the table: both this command's, or --force.
    std::string text;
    const bool ours = table && readOwnedFile(root, kTableName, std::size_t{64} << 20, text) &&
                      std::ranges::any_of(kTableHeaderStarts, [&](const char* start) {
                          return text.starts_with(start);
                      });
    if (ours) return true;
    error = root.pathOf(table    ? kTableName
                        : layers ? kLayersName
                                 : kOkListName) +
            " exists and was not written by topoprep-catchment (--force replaces it).";
    return false;
}

// catchments.gpkg, staged and put in place like the table.
bool writeBatchLayers(const OwnedFolder& root, const CrsInfo& crs, const BatchLayers& layers,
                      std::string& error) {
    StagedFile file;
    const std::string path = file.openByPath(root, kLayersName);
    std::string detail;
    return writeGeoPackage(path, root.pathOf(kLayersName), crs.wkt, layers.layers, error) &&
           file.finishByPath(error, &detail) && file.commit(error);
}

// What to run next in the folders of the gauges that went well: topoprep and topoprep-view
// in each, their transcripts beside them as the Snakefile of examples/batch keeps them.
std::string nextForBatch(const std::string& workdir) {
    const std::string topoprep = programWord("topoprep");
    const std::string view = programWord("topoprep-view");
    return "Next, in the folder of every gauge that is ok (or with the Snakefile of "
           "examples/batch, also on a cluster):\n  cd " +
           shellWord(workdir) + " && for id in $(cat " + kOkListName + "); do " + topoprep +
           " -C \"$id\" </dev/null >\"$id/topoprep.log\" && " + view +
           " --vrt --vector \"$id\" >\"$id/view.log\"; done\n";
}

}  // namespace

int runBatch(const CatchmentOptions& options, std::FILE* out, std::FILE* err) {
    std::vector<Gauge> gauges;
    std::string error;
    std::vector<std::string> moreFaults;
    if (!readGaugeList(options.gaugesPath, gauges, error, &moreFaults) ||
        !refuseReservedIds(gauges, options.gaugesPath,
                           {kTableName, temporaryName(kTableName), kLayersName,
                            temporaryName(kLayersName), kOkListName, temporaryName(kOkListName)},
                           options.workdir, error)) {
        std::fprintf(err, "%s\n", error.c_str());
        for (const std::string& fault : moreFaults)
            std::fprintf(err, "  %s\n", fault.c_str());
        return 1;
    }
    Dataset data;
    if (!openDataset(data, options)) {
        printFailure(data.failure, err);
        return 1;
    }
    addInputFile(data.inputs, options.gaugesPath, "the gauge list " + options.gaugesPath);
    // WORKDIR is opened and locked as a gauge's is; its table is checked instead of its files.
    Workdir batch;
    WorkdirRefusal refusal = WorkdirRefusal::none;
    const OwnedFolder& root = batch.root;
    if (!openWorkdir(batch, options.workdir, nullptr, "", error, refusal) ||
        !checkTable(root, data.inputs, options.force, error)) {
        std::fprintf(err, "%s\n", error.c_str());
        abandonWorkdir(batch);
        return 1;
    }
    // The table goes to disk row by row; the layers are kept for catchments.gpkg while
    // memory lasts (a list of a million gauges may not fit), and then given up alone.
    StagedFile table;
    if (!table.open(root, kTableName, error)) {
        std::fprintf(err, "%s\n", error.c_str());
        return 1;
    }
    table.writer.append(kTableHeader);
    std::string okList;
    BatchLayers layers;
    bool layersKept = true;
    int failed = 0;
    data.progress.attach(err);
    for (const Gauge& g : gauges) {
        data.progress.gauge(static_cast<std::size_t>(&g - gauges.data()), gauges.size(), failed);
        const std::string workdir = (fs::path(options.workdir) / g.id).string();
        GaugeRequest gauge = gaugeRequestOf(options, g.lon, g.lat, g.lonStep, g.latStep, g.areaKm2,
                                            g.areaError, workdir);
        gauge.parent = &root;
        gauge.name = g.id;
        gauge.id = g.id;
        Job job{options, gauge, data};
        bool fatal = false;
        const bool ok = runGauge(job, fatal);
        data.progress.clear();
        // A folder left by an earlier batch: the reason says so first.
        if (job.refusal == WorkdirRefusal::notEmpty)
            job.failure.message = "exists: " + job.failure.message;
        else if (job.refusal == WorkdirRefusal::differs)
            job.failure.message = "exists, differs: " + job.failure.message;
        if (fatal) {
            printFailure(job.failure, err);
            return 1;
        }
        const std::vector<FieldValue> values = tableValues(g, job, ok);
        table.writer.append(csvLine(values));
        try {
            if (layersKept)
                layers.add(
                    g, values,
                    job.reached >= Reached::traced ? FieldValue(job.report.areaKm2) : FieldValue(),
                    ok && job.geometry ? &*job.geometry : nullptr);
        } catch (const std::bad_alloc&) {
            layersKept = false;
            std::vector<VectorLayer>().swap(layers.layers);
        }
        if (ok) {
            okList += g.id + "\n";
            const std::string edge = job.report.edgeCells > 0
                                         ? ", reaches the DEM's edge at " +
                                               intText(job.report.edgeCells) +
                                               (job.report.edgeCells == 1 ? " cell" : " cells")
                                         : "";
            std::fprintf(out, "%s: ok%s, %s cells, study area %s x %s%s\n", g.id.c_str(),
                         job.unchanged                   ? " (unchanged)"
                         : job.report.replacedUnfinished ? " (an unfinished earlier run replaced)"
                                                         : "",
                         intText(job.report.cellsTraced).c_str(),
                         intText(job.report.area.cols).c_str(),
                         intText(job.report.area.rows).c_str(), edge.c_str());
        } else {
            ++failed;
            std::fprintf(out, "%s: failed: %s\n", g.id.c_str(), job.failure.message.c_str());
        }
    }
    const std::string tablePath = root.pathOf(kTableName);
    if (layersKept) {
        // An abort inside GDAL or SQLite while the layers are written still tells that the
        // table stands.
        setAbortContext("writing " + root.pathOf(kLayersName),
                        "the table " + tablePath + " is complete");
        try {
            layersKept = writeBatchLayers(root, data.crs, layers, error);
        } catch (const std::bad_alloc&) {
            error.clear();
            layersKept = false;
        }
        setAbortContext("", "");
        // GDAL and SQLite tell their own failed allocations: the layers given up as above.
        if (!layersKept && (error.find("out of memory") != std::string::npos ||
                            error.find("Out of memory") != std::string::npos))
            error.clear();
        // A file that cannot be written is told as before, with no table beside it.
        if (!layersKept && !error.empty()) {
            std::fprintf(err, "%s\n", error.c_str());
            return 1;
        }
    }
    // The list of an earlier batch goes before this table stands, and this one's after it:
    // a kill leaves no list, or one that matches the table.
    std::string detail;
    if (!table.finish(error, &detail) || !removeOwnedFile(root, kOkListName, error) ||
        !table.commit(error) || !writeOwnedFile(root, kOkListName, okList, error, &detail)) {
        std::fprintf(err, "%s\n", error.c_str());
        if (!detail.empty()) std::fprintf(err, "  %s\n", detail.c_str());
        return 1;
    }
    if (!layersKept) {
        // No layers of an earlier batch beside this table.
        removeOwnedFile(root, kLayersName, error);
        std::fprintf(err,
                     "%s cannot be made: %s for the layers of %zu gauges; the table %s is "
                     "complete.\n",
                     root.pathOf(kLayersName).c_str(), notEnoughMemoryText().c_str(), gauges.size(),
                     tablePath.c_str());
        return 1;
    }
    std::fprintf(out, "%d of %zu gauges failed; the table is %s\n", failed, gauges.size(),
                 tablePath.c_str());
    if (failed < static_cast<int>(gauges.size()))
        std::fprintf(out, "%s", nextForBatch(options.workdir).c_str());
    return failed > 0 ? 1 : 0;
}

}  // namespace topoprep::catchment
