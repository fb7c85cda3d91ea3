// One gauge's run inside topoprep-catchment: the dataset every gauge reads, what a gauge
// asks for, and what its run holds, shared by the steps of one gauge (catchment.cpp), the
// choice of its cell (gauge_cell.cpp) and the batch (batch.cpp).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catchment/catchment_layers.h"
#include "catchment/flow_codes.h"
#include "catchment/options.h"
#include "catchment/progress.h"
#include "catchment/report.h"
#include "catchment/snap.h"
#include "catchment/trace.h"
#include "catchment/workdir.h"
#include "output/owned_folder.h"
#include "raster/raster.h"

namespace topoprep::catchment {

using rasters::Raster;

// A failure: its message line and the detail lines that help.
struct Failure {
    std::string message;
    std::vector<std::string> details;
};

// The dataset, read once for every gauge: the four rasters and the directions.
struct Dataset {
    std::string paths[kTileCount];
    Raster rasters[kTileCount];
    FlowCodes flow;
    Failure failure;
    std::vector<std::string> warnings;  // told with every gauge
    std::vector<InputFile> inputs;      // every file read, which no WORKDIR may hold
    std::vector<ValueScaling> scaling;  // told with every gauge
    CrsInfo crs;                        // the rasters' coordinate system, WGS 84 when none
    Progress progress;                  // on a terminal only

    bool fail(std::string message, std::vector<std::string> details = {}) {
        failure = Failure{std::move(message), std::move(details)};
        return false;
    }
};

// What one gauge asks for.
struct GaugeRequest {
    double lon = 0, lat = 0;
    double lonStep = 0, latStep = 0;  // their last written decimal, degrees (0: fine)
    SnapSettings snap;
    std::string workdir;
    const OwnedFolder* parent = nullptr;  // a batch's WORKDIR, which holds the gauge's folder
    std::string name;                     // the gauge's folder in it
    std::string id = "gauge";             // as the GIS layers name it
};

// How far a gauge's run came, so that a failure reports what is known.
enum class Reached { nothing, snapped, traced, placed, written };

// Everything one gauge's run holds.
struct Job {
    Job(const CatchmentOptions& o, const GaugeRequest& g, Dataset& d)
        : options(o), gauge(g), data(d) {}

    const CatchmentOptions& options;
    const GaugeRequest& gauge;
    Dataset& data;
    CatchmentReport report;
    Catchment catchment;
    Failure failure;
    Reached reached = Reached::nothing;
    WorkdirRefusal refusal = WorkdirRefusal::none;
    bool unchanged = false;  // WORKDIR held these very files, which stand
    Workdir workdir;
    std::optional<CatchmentGeometry> geometry;  // of the files written, for a batch's layers

    bool fail(std::string message, std::vector<std::string> details = {}) {
        failure = Failure{std::move(message), std::move(details)};
        return false;
    }
};

// Whether `ratio` lies within a factor of 3 of `factor`: a unit mistaken by that much.
inline bool nearFactor(double ratio, double factor) {
    return ratio > factor / 3 && ratio < factor * 3;
}

// The dataset's rasters found and opened; false with the dataset's failure.
bool openDataset(Dataset& data, const CatchmentOptions& options);
// A gauge's request from the options, its place and its reported area.
// `areaError`: the gauge's own (a list's column), else the options'.
GaugeRequest gaugeRequestOf(const CatchmentOptions& options, double lon, double lat, double lonStep,
                            double latStep, std::optional<double> area,
                            std::optional<double> areaError, const std::string& workdir);
// One gauge from its working directory's check to its files, cleaned up after a failure. A
// failure of the dataset itself (its directions cannot be read) sets `fatal`.
bool runGauge(Job& job, bool& fatal);
// A failure's message line and its detail lines.
void printFailure(const Failure& failure, std::FILE* err);

// The centre of a raster cell, degrees.
std::pair<double, double> centreOf(const Job& job, CellPos cell);
// Metres from the gauge's cell to `cell`.
double metresFromGauge(const Job& job, CellPos cell);

// The step that chooses the gauge's cell and tells why, or why none (gauge_cell.cpp).
bool chooseGaugeCell(Job& job);

// A list of gauges (batch.cpp).
int runBatch(const CatchmentOptions& options, std::FILE* out, std::FILE* err);

}  // namespace topoprep::catchment
