// examples/dem/Snakefile: topoprep-dem's steps in tiles as a workflow's jobs, on this
// machine (a tile's job killed midway, then the workflow run again) and on a one-node Slurm
// cluster, each giving the single run's rasters cell for cell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "catchment_support.h"
#include "raster/raster.h"

namespace topoprep::testing {

using rasters::openRaster;
using rasters::Raster;

namespace {

const fs::path kDemExample = fs::path(TOPOPREP_SOURCE_DIR) / "examples" / "dem";
const std::string kBin = fs::path(TOPOPREP_CATCHMENT_BINARY).parent_path().string() + "/";

// Every value of the raster at `path`, no data as NaN, as bytes.
std::string cellsOf(const fs::path& path) {
    Raster raster;
    std::string error;
    if (!openRaster(path.string(), kElevationTile, raster, error)) return error;
    const auto& g = raster.info.geometry;
    std::string cells(
        static_cast<std::size_t>(g.nrows) * static_cast<std::size_t>(g.ncols) * sizeof(double),
        '\0');
    if (!raster.read(0, g.nrows, 0, g.ncols, reinterpret_cast<double*>(cells.data()), error))
        return error;
    return cells;
}

struct Workflow {
    Workflow() {
        fs::create_directories(dir.path / "dem");
        for (const char* file : {"Snakefile", ".gitignore"})
            fs::copy_file(kDemExample / file, dir.path / "dem" / file);
        fs::copy(kDemExample / "profiles", dir.path / "dem/profiles", fs::copy_options::recursive);
        fs::copy_file(kSampleDir / "input/n35e135_elv.asc", dir.path / "relief.asc");
        const CommandRun single =
            runCommand(dir.path, demCommand("--sea-level 330 relief.asc one/s"));
        EXPECT_EQ(single.status, 0) << single.err;
    }
    std::string snakemake(const std::string& how, const std::string& bin,
                          const std::string& tiles) const {
        // From the user's own folder, the DEM named from there.
        return how + " -s dem/Snakefile --config bin=" + bin + " tiles=" + tiles +
               " sea_level=330 dem=relief.asc >out.txt 2>err.txt";
    }
    void expectSameAsSingle() const {
        for (const char* raster : {"elv", "dir", "upa", "upg"}) {
            SCOPED_TRACE(raster);
            const std::string expected =
                cellsOf(dir.path / ("one/s_" + std::string(raster) + ".tif"));
            EXPECT_GT(expected.size(), 1000u) << expected;
            EXPECT_TRUE(expected ==
                        cellsOf(dir.path / ("out/dem_" + std::string(raster) + ".vrt")));
        }
        const auto a = nlohmann::json::parse(readFile(dir.path / "one/s_dem.json"));
        const auto b = nlohmann::json::parse(readFile(dir.path / "out/dem_dem.json"));
        for (const char* key : {"land_cells", "sea_cells", "depressions_filled", "cells_raised",
                                "flats_resolved", "flat_cells", "outlets"})
            EXPECT_EQ(a[key], b[key]) << key;
    }
    TempDir dir;
};

TEST(DemWorkflow, TheSnakefileGivesTheSingleRunAndAKilledJobIsRunAgain) {
#ifdef TOPOPREP_SANITIZED
    GTEST_SKIP() << "the workflow is checked once, in the normal build";
#endif
    if (!haveGdalTools() || std::system("command -v snakemake >/dev/null") != 0)
        GTEST_SKIP() << "gdal-bin or snakemake is not installed";
    Workflow w;
    // topoprep-dem as the jobs call it, but the first fill of tile 1_1 dies once its first
    // file is in place.
    fs::create_directories(w.dir.path / "bin");
    writeFile(w.dir.path / "bin/topoprep-dem",
              "#!/bin/sh\n"
              "case \"$*\" in *'--step fill --tile 1_1'*)\n"
              "  if [ ! -e '" +
                  (w.dir.path / "killed").string() +
                  "' ]; then\n"
                  "    touch '" +
                  (w.dir.path / "killed").string() +
                  "'\n"
                  "    export TOPOPREP_TEST_FAULT=kill:1\n"
                  "  fi;;\n"
                  "esac\n"
                  "exec '" +
                  kBin + "topoprep-dem' \"$@\"\n");
    fs::permissions(w.dir.path / "bin/topoprep-dem", fs::perms::owner_all);
    const std::string bin = (w.dir.path / "bin").string() + "/";
    const CommandRun killed =
        runCommand(w.dir.path, w.snakemake("snakemake -j 2 --keep-going", bin, "2x3"));
    EXPECT_NE(killed.status, 0);
    EXPECT_TRUE(fs::exists(w.dir.path / "killed"));
    EXPECT_FALSE(fs::exists(w.dir.path / "out/dem_dem.json"));
    const CommandRun again = runCommand(w.dir.path, w.snakemake("snakemake -j 2", bin, "2x3"));
    ASSERT_EQ(again.status, 0) << readFile(w.dir.path / "err.txt");
    // The second run took up the work where the first had stopped.
    const std::string log = readFile(w.dir.path / "err.txt");
    EXPECT_EQ(log.find("rule plan:"), std::string::npos) << log;
    EXPECT_NE(log.find("rule fill:"), std::string::npos) << log;
    w.expectSameAsSingle();
}

TEST(DemWorkflow, TheSnakefileOnSlurmGivesTheSingleRun) {
#ifdef TOPOPREP_SANITIZED
    GTEST_SKIP() << "the cluster run is checked once, in the normal build";
#endif
    if (::geteuid() != 0) GTEST_SKIP() << "a local Slurm cluster needs root";
    if (!haveGdalTools() ||
        std::system("command -v snakemake >/dev/null && command -v slurmctld >/dev/null && "
                    "command -v slurmd >/dev/null && command -v sbatch >/dev/null && "
                    "command -v munged >/dev/null") != 0)
        GTEST_SKIP() << "gdal-bin, snakemake, slurmctld, slurmd, slurm-client or munge is not "
                        "installed";
    Workflow w;
    const LocalSlurm cluster(w.dir.path / "cluster");
    ASSERT_EQ(cluster.started.status, 0) << cluster.started.out << cluster.started.err;
    const CommandRun run = runCommand(
        w.dir.path,
        "export SLURM_CONF=" + (cluster.dir / "slurm.conf").string() + "; unset USER; " +
            w.snakemake("timeout 900 snakemake --profile dem/profiles/slurm", kBin, "2x2"));
    ASSERT_EQ(run.status, 0) << readFile(w.dir.path / "err.txt");
    w.expectSameAsSingle();
    // Slurm ran every job to its end: 6 steps of each of the 4 tiles, the plan and 5 steps
    // over them all. (Counted at their ends: the controller logs a job's start in one of two
    // ways, as its scheduler or its backfill starts it.)
    const std::string controller = readFile(cluster.dir / "log" / "slurmctld.log");
    std::size_t completed = 0;
    for (std::size_t at = controller.find("WEXITSTATUS 0"); at != std::string::npos;
         at = controller.find("WEXITSTATUS 0", at + 1))
        ++completed;
    EXPECT_EQ(completed, 30u) << controller;
}

}  // namespace
}  // namespace topoprep::testing
