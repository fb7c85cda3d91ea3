// The batch example on a real (one-node) Slurm cluster that the test starts and stops with
// tools/local-slurm: the Snakefile through Snakemake's Slurm executor and through sbatch in
// its generic cluster mode gives the results of a local run, with the gauges grouped into
// one Slurm job. Needs root, Slurm, MUNGE and Snakemake (make test installs them).
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>

#include <set>
#include <string>
#include <vector>

#include "catchment_support.h"

namespace topoprep::testing {
namespace {

// results.csv without its wall times, hosts and Slurm jobs, which differ from run to run;
// the jobs into `jobs` (the header's name first).
std::vector<std::vector<std::string>> resultsWithoutTimes(
    const fs::path& batch, std::vector<std::string>* jobs = nullptr) {
    std::vector<std::vector<std::string>> rows = csvRows(readFile(batch / "work/results.csv"));
    if (rows.empty()) return rows;
    // By name: the columns before them may grow.
    const std::vector<std::string> header = rows.front();
    auto column = [&](const char* name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) -
                                        header.begin());
    };
    const std::size_t seconds = column("seconds"), host = column("host"),
                      job = column("slurm_job_id");
    for (auto& row : rows) {
        if (row.size() != header.size() || job >= header.size()) continue;
        if (jobs != nullptr) jobs->push_back(row[job]);
        for (const std::size_t i : {job, host, seconds})  // last first
            row.erase(row.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return rows;
}

TEST(SlurmBatch, BothProfilesGiveTheLocalResultsInOneGroupJob) {
#ifdef TOPOPREP_SANITIZED
    GTEST_SKIP() << "the cluster run is checked once, in the normal build";
#endif
    if (::geteuid() != 0) GTEST_SKIP() << "a local Slurm cluster needs root";
    if (std::system("command -v snakemake >/dev/null && command -v slurmctld >/dev/null && "
                    "command -v slurmd >/dev/null && command -v sbatch >/dev/null && "
                    "command -v munged >/dev/null") != 0)
        GTEST_SKIP() << "snakemake, slurmctld, slurmd, slurm-client or munge is not installed";
    TempDir dir;
    fs::copy(kSampleDir, dir.path / "sample", fs::copy_options::recursive);
    const std::string bin = fs::path(TOPOPREP_CATCHMENT_BINARY).parent_path().string() + "/";
    for (const char* copy : {"local", "slurm", "sbatch"})
        copyBatchExample(dir.path / copy);

    const LocalSlurm cluster(dir.path / "cluster");
    ASSERT_EQ(cluster.started.status, 0) << cluster.started.out << cluster.started.err;
    const std::string exportLine = "export SLURM_CONF=" + (cluster.dir / "slurm.conf").string();
    ASSERT_NE(cluster.started.out.find(exportLine + "\n"), std::string::npos)
        << cluster.started.out;

    // The workflow three times side by side: on this machine alone (the reference), and
    // through each profile. USER unset, as in some batch shells: the Snakefile sees to it.
    // CI set: the generic mode then checks its jobs every second instead of every ten.
    const std::string config = " --config bin=" + bin + " tile=../sample/input/n35e135";
    auto background = [&](const std::string& folder, const std::string& command) {
        return "(cd " + folder + " && " + command + config +
               " >out.txt 2>err.txt; echo $? >status.txt) & ";
    };
    const CommandRun all = runCommand(
        dir.path,
        exportLine + "; unset USER; export CI=true; " + background("local", "snakemake -j 2") +
            background("slurm", "timeout 600 snakemake --profile profiles/slurm") +
            background("sbatch", "timeout 600 snakemake --profile profiles/sbatch") + "wait");
    ASSERT_EQ(all.status, 0) << all.err;
    for (const char* folder : {"local", "slurm", "sbatch"})
        ASSERT_EQ(readFile(dir.path / folder / "status.txt"), "0\n")
            << folder << ": " << readFile(dir.path / folder / "err.txt");
    const auto expected = resultsWithoutTimes(dir.path / "local");
    ASSERT_EQ(expected.size(), 7u);

    struct Mode {
        const char* name;
        const char* logs;  // where the Slurm jobs' logs go, one file a job
    };
    for (const Mode& mode :
         {Mode{"slurm", ".snakemake/slurm_logs/group_gauges"}, Mode{"sbatch", "logs"}}) {
        SCOPED_TRACE(mode.name);
        const fs::path batch = dir.path / mode.name;
        std::vector<std::string> slurmJobs;
        EXPECT_EQ(resultsWithoutTimes(batch, &slurmJobs), expected);
        // Each good gauge's row names its Slurm job, the same for all five (one group job).
        ASSERT_EQ(slurmJobs.size(), 7u);
        EXPECT_EQ(slurmJobs[0], "slurm_job_id");
        std::set<std::string> named;
        for (std::size_t r = 1; r < slurmJobs.size(); ++r)
            if (!slurmJobs[r].empty()) named.insert(slurmJobs[r]);
        EXPECT_EQ(named.size(), 1u);
        // The five good gauges ran in one group job of Slurm's (50 gauges a job).
        std::size_t jobs = 0;
        for (const auto& entry : fs::directory_iterator(batch / mode.logs)) {
            ++jobs;
            if (std::string(mode.name) == "sbatch" &&
                readFile(entry.path()).find("checkpoint catchments") != std::string::npos)
                --jobs;  // the checkpoint's job
        }
        EXPECT_EQ(jobs, 1u);
        EXPECT_NE(readFile(batch / "err.txt").find("group job"), std::string::npos);
    }
    // Slurm itself ran them to their end (counted there: the controller logs a job's start
    // in one of two ways, as its scheduler or its backfill starts it).
    const std::string controller = readFile(cluster.dir / "log" / "slurmctld.log");
    std::size_t completed = 0;
    for (std::size_t at = controller.find("WEXITSTATUS 0"); at != std::string::npos;
         at = controller.find("WEXITSTATUS 0", at + 1))
        ++completed;
    EXPECT_EQ(completed, 4u) << "a checkpoint and a group job in each mode";
}

// A cluster asked for in a private folder (root's home, mktemp -d), which the munge user
// cannot reach, is refused at once with what to change, and nothing is started or made.
TEST(SlurmBatch, APrivateFolderIsRefusedWithWhatToChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "a local Slurm cluster needs root";
    if (std::system("command -v munged >/dev/null && command -v slurmctld >/dev/null && "
                    "command -v slurmd >/dev/null && command -v sinfo >/dev/null && "
                    "command -v mungekey >/dev/null") != 0)
        GTEST_SKIP() << "slurmctld, slurmd, slurm-client or munge is not installed";
    TempDir dir;
    fs::create_directory(dir.path / "private");
    fs::permissions(dir.path / "private", fs::perms::owner_all);
    const CommandRun run = runCommand(
        dir.path, kLocalSlurm + " start '" + (dir.path / "private/cluster").string() + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(": " + (dir.path / "private").string() + " is private (mode 0700)."),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("chmod o+x " + (dir.path / "private").string()), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path / "private/cluster"));
}

}  // namespace
}  // namespace topoprep::testing
