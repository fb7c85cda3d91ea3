// topoprep-catchment and topoprep-view in folders that hold the user's data, tried as a
// hostile or careless user would: links where their files go, inputs inside the working
// directory, a full disk at every file, a kill at every rename, two runs at once, and
// gauge lists and grids that never end. Nothing outside the working directory may change,
// and a failed run leaves the earlier one as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catchment/workdir.h"
#include "catchment_support.h"
#include "test_support.h"

namespace topoprep::testing {
namespace {

// The arguments of --gauge, longitude before latitude, spliced into shell commands as they stand:
// the space between the numbers makes them two words. The gauge lists below give the same two
// points as "north" and "south".
const char* const kGaugeA = "135.0907 35.0762";
const char* const kGaugeB = "135.0931 35.0585";

// The binary's path stands in single quotes, so a space in it does not split the shell word; args
// is appended bare and the caller quotes what needs it.
std::string viewCommand(const std::string& args) {
    return std::string("'") + TOPOPREP_VIEW_BINARY + "' " + args;
}

// Everything under `dir` as lstat sees it: a link by its target, a file by its content
// and modification time, so that a write of the same bytes shows too.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Keyed by name, so two snapshots compare with one ==. A folder is recorded by its presence
    // alone, without its time: a temporary file made and removed again between two snapshots does
    // not show, while a file left behind, lost or rewritten does.
    std::map<std::string, std::string> entries;
    // symlink_status looks at dir itself, not at what it may point to. A missing folder gives an
    // empty map, the same as an empty folder does.
    if (!fs::exists(fs::symlink_status(dir))) return entries;
    // By default the iterator lists a link to a folder but does not descend into it, so a folder
    // reached through a planted link is not read as part of this tree.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        // lstat has told the type of the link itself, so a link to a folder is caught here and
        // does not fall into the folder branch below.
        if (S_ISLNK(info.st_mode))
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (S_ISDIR(info.st_mode))
            entries[name] = "folder";
        else
            entries[name] = readFile(entry.path()) + "@" + std::to_string(info.st_mtim.tv_sec) +
                            "." + std::to_string(info.st_mtim.tv_nsec);
    }
    return entries;
}

// The sample tile, a finished preparation of gauge A in w with topoprep's results and
// pictures, and a folder "outside" with the user's other data that links may point at.
struct Scene {
    // The files under "folder" are named like files the commands write. With w/output linked to
    // outside/folder, for instance, a write of w/output/flowAcc.bin would land on
    // folder/flowAcc.bin and change the snapshot of outside.
    Scene() {
        for (const char* name :
             {"file.txt", "folder/flowAcc.bin", "folder/riverNumList.dat",
              "folder/arcgis/cutDem.asc", "folder/n35e135_elv.asc", "folder/rivers.png",
              "folder/flowAcc.vrt", "folder/catchment.json", "folder/arcgis/flowAcc.vrt"}) {
            fs::create_directories((outside() / name).parent_path());
            writeFile(outside() / name, std::string("precious ") + name + "\n");
        }
    }
    // Lies in the sample's own folder, beside the working directories of the tests, so a snapshot
    // of w does not include it.
    fs::path outside() const { return sample.at("outside"); }
    // Commands start in the sample's folder: relative names such as "w", "batch" and "gauges.csv"
    // resolve there, and the messages the tests expect repeat them in that relative form.
    CommandRun run(const std::string& command) const {
        return runCommand(sample.dir.path, command);
    }
    // The order counts: topoprep works on the inputs that the catchment command has just written,
    // and the view draws from topoprep's results. It returns void because gtest's ASSERT macros
    // leave the function with a plain return.
    void prepare(const char* gauge, const std::string& workdir) const {
        ASSERT_EQ(run(catchmentCommand(std::string("--gauge ") + gauge + " " + workdir)).status, 0);
        ASSERT_EQ(runCommand(sample.at(workdir), std::string("'") + TOPOPREP_BINARY + "'").status,
                  0);
        ASSERT_EQ(runCommand(sample.at(workdir), viewCommand("--vrt")).status, 0);
    }
    // Members are initialised before the constructor's body runs, so outside() can already use the
    // sample there.
    SampleCopy sample;
};

// Without a newline find gives npos and substr returns the whole text, so an empty or one-line
// message works too.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// --- links -----------------------------------------------------------------------------

enum class LinkTo { file, folder, nothing };
// State of WORKDIR before the link is planted. With "nothing" it holds just the link and the
// folders above it; with the two others it is a copy of a finished run, in which the link takes
// the place of the real file or folder.
enum class Before { earlierRun, earlierRunForced, nothing };

// One place for a link and what the link leads to. The same place may appear with two targets, as
// catchment.json does.
struct LinkCase {
    const char* where;  // relative to WORKDIR
    LinkTo to;
};

// Folders are linked to a folder, files to an existing file or to nothing. The dangling ones need
// cases of their own: a check that follows links reports that nothing is there, yet opening the
// path for writing would create the target outside.
const LinkCase kLinkCases[] = {
    {"input", LinkTo::folder},
    {"output", LinkTo::folder},
    {"output/arcgis", LinkTo::folder},
    {"output/quicklook", LinkTo::folder},
    {"output/quicklook/arcgis", LinkTo::folder},
    {"input/n35e135_elv.asc", LinkTo::file},
    {"input/n35e135_upg.asc", LinkTo::nothing},
    {"clipArea.dat", LinkTo::file},
    {"catchment.asc", LinkTo::file},
    {"catchment.json", LinkTo::file},
    {"catchment.json", LinkTo::nothing},
    {"output/flowAcc.bin", LinkTo::file},
    {"output/riverNumList.dat", LinkTo::nothing},
    {"output/quicklook/rivers.png", LinkTo::file},
    {"output/quicklook/arcgis/flowAcc.vrt", LinkTo::file},
};

// Puts a link at the given place, whatever stood there before. The parent folders are made first,
// since a new WORKDIR has none of them.
void plantLink(const Scene& scene, const fs::path& at, LinkTo to) {
    // create_symlink fails on an existing path, so the file or whole folder goes first. If the
    // path is itself a link, remove_all deletes the link and leaves its target alone.
    fs::remove_all(at);
    fs::create_directories(at.parent_path());
    const fs::path target = to == LinkTo::file     ? scene.outside() / "file.txt"
                            : to == LinkTo::folder ? scene.outside() / "folder"
                                                   : scene.outside() / "missing";
    fs::create_symlink(target, at);
}

// 15 places in 3 states give 45 runs. Each must end with status 1, name the link, and leave both
// the linked place and WORKDIR as they were, modification times included.
TEST(WorkdirLinks, NoFileOrFolderOfTheCommandIsReachedThroughALink) {
    Scene scene;
    // Prepared once and copied for each case, which spares three commands a case.
    scene.prepare(kGaugeA, "earlier");
    for (const LinkCase& c : kLinkCases) {
        for (Before before : {Before::earlierRun, Before::earlierRunForced, Before::nothing}) {
            const bool force = before == Before::earlierRunForced;
            SCOPED_TRACE(std::string(c.where) + (before == Before::nothing ? ", new WORKDIR"
                                                 : force                   ? ", --force"
                                                                           : ", earlier run"));
            // A fresh copy for each case, so that no link or file of the case before remains.
            fs::remove_all(scene.sample.at("w"));
            if (before != Before::nothing)
                fs::copy(scene.sample.at("earlier"), scene.sample.at("w"),
                         fs::copy_options::recursive);
            else
                fs::create_directories(scene.sample.at("w"));
            // The link is planted before the snapshots are taken, so it belongs to the state that
            // must come through the run unchanged.
            plantLink(scene, scene.sample.at("w") / c.where, c.to);
            const auto outside = snapshot(scene.outside());
            const auto workdir = snapshot(scene.sample.at("w"));

            // Gauge B over gauge A's files: without --force this would be refused anyway, because
            // the files differ. The first line expected below shows that the link is reported
            // ahead of that.
            const CommandRun run = scene.run(catchmentCommand(std::string(force ? "--force " : "") +
                                                              "--gauge " + kGaugeB + " w"));
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(firstLine(run.err),
                      std::string("w/") + c.where +
                          " is a symbolic link; the command does not write or delete through "
                          "links.");
            EXPECT_EQ(snapshot(scene.outside()), outside);
            EXPECT_EQ(snapshot(scene.sample.at("w")), workdir);
            // For a dangling link: a write that followed it would have created this file.
            EXPECT_FALSE(fs::exists(scene.outside() / "missing"));
        }
    }
}

// The rule against links holds for what lies below WORKDIR, not for WORKDIR itself: here the run
// succeeds and its files arrive in the linked folder.
TEST(WorkdirLinks, AWorkdirThatIsALinkIsTheUsersChoiceOfPlace) {
    Scene scene;
    fs::create_directories(scene.outside() / "place");
    fs::create_symlink(scene.outside() / "place", scene.sample.at("w"));
    const CommandRun run = scene.run(catchmentCommand(std::string("--gauge ") + kGaugeA + " w"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(scene.outside() / "place/catchment.json"));
}

// Links at the batch's own files stop the whole batch, while a link at one gauge's folder fails
// that gauge and lets the others go on. Each link is removed before the next is planted, so each
// run meets one obstacle.
TEST(WorkdirLinks, BatchTableAndGaugeFoldersAreNotReachedThroughLinks) {
    Scene scene;
    writeFile(scene.sample.at("gauges.csv"),
              "id,lon,lat\nnorth,135.0907,35.0762\nsouth,135.0931,35.0585\n");
    fs::create_directories(scene.sample.at("batch"));
    fs::create_symlink(scene.outside() / "file.txt", scene.sample.at("batch/catchments.csv"));
    // Taken once and compared after all three runs; none of them may change anything outside.
    auto outside = snapshot(scene.outside());
    const CommandRun table = scene.run(catchmentCommand("--force --gauges gauges.csv batch"));
    EXPECT_EQ(table.status, 1);
    EXPECT_EQ(table.err,
              "batch/catchments.csv is a symbolic link; the command does not write or delete "
              "through links.\n");
    // No gauge was begun: the table's place is checked before the first gauge folder is made.
    EXPECT_FALSE(fs::exists(scene.sample.at("batch/north")));
    EXPECT_EQ(snapshot(scene.outside()), outside);

    fs::remove(scene.sample.at("batch/catchments.csv"));
    fs::create_symlink(scene.outside() / "file.txt", scene.sample.at("batch/catchments.gpkg"));
    const CommandRun layers = scene.run(catchmentCommand("--force --gauges gauges.csv batch"));
    EXPECT_EQ(layers.status, 1);
    EXPECT_EQ(layers.err,
              "batch/catchments.gpkg is a symbolic link; the command does not write or delete "
              "through links.\n");
    EXPECT_EQ(snapshot(scene.outside()), outside);

    fs::remove(scene.sample.at("batch/catchments.gpkg"));
    fs::create_symlink(scene.outside() / "folder", scene.sample.at("batch/north"));
    const CommandRun folder = scene.run(catchmentCommand("--force --gauges gauges.csv batch"));
    // One failed gauge is enough for status 1, though the other gauge was prepared.
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.out.find("north: failed: batch/north is a symbolic link; the command does "
                              "not write or delete through links.\n"),
              std::string::npos)
        << folder.out;
    EXPECT_NE(folder.out.find("south: ok, "), std::string::npos) << folder.out;
    EXPECT_EQ(snapshot(scene.outside()), outside);
}

// The view's counterpart of the test above. The earlier pictures and VRTs exist already, so each
// link takes the place of something that a second view would overwrite.
TEST(WorkdirLinks, TopoprepViewWritesNoPictureOrVrtThroughALink) {
    for (const LinkCase& c : {LinkCase{"output/quicklook", LinkTo::folder},
                              LinkCase{"output/quicklook/arcgis", LinkTo::folder},
                              LinkCase{"output/quicklook/rivers.png", LinkTo::file},
                              LinkCase{"output/quicklook/terrain.png", LinkTo::nothing},
                              LinkCase{"output/quicklook/flowAcc.vrt", LinkTo::file},
                              LinkCase{"output/quicklook/arcgis/flowAcc.vrt", LinkTo::file}}) {
        SCOPED_TRACE(c.where);
        Scene scene;
        scene.prepare(kGaugeA, "w");
        plantLink(scene, scene.sample.at("w") / c.where, c.to);
        const auto outside = snapshot(scene.outside());
        const auto workdir = snapshot(scene.sample.at("w"));
        // Run inside w without naming a folder, so the paths in its messages begin with "./", as
        // in "./output/quicklook is a symbolic link".
        const CommandRun run = runCommand(scene.sample.at("w"), viewCommand("--vrt"));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(firstLine(run.err),
                  "./" + std::string(c.where) +
                      " is a symbolic link; the command does not write or delete through links.");
        EXPECT_EQ(snapshot(scene.outside()), outside);
        EXPECT_EQ(snapshot(scene.sample.at("w")), workdir);
    }
}

// A file system mounted on a folder inside WORKDIR counts as a link, and so does a bind mount
// of a folder of the same file system: nothing is written or deleted across it, by a
// replacement, a batch or topoprep-view.
TEST(WorkdirLinks, AFileSystemMountedInsideIsRefusedLikeALink) {
    // The command is a key, not a command line: "replace", "view" or "batch", turned into the real
    // one further down.
    struct MountCase {
        const char* where;  // relative to the scene
        const char* command;
        bool bind = false;  // a folder beside WORKDIR bound there, else a tmpfs
    };
    const std::string replace = catchmentCommand(std::string("--force --gauge ") + kGaugeB + " w");
    // The tmpfs cases come before the bound ones, so where a tmpfs can be mounted but a folder
    // cannot be bound, the first six have been checked by the time the test is skipped.
    const MountCase cases[] = {
        {"w/input", "replace"},
        {"w/output", "replace"},
        {"w/output/quicklook", "replace"},
        {"w/output/quicklook", "view"},
        {"w/output/quicklook/arcgis", "view"},
        {"batch/north", "batch"},
        {"w/output", "replace", true},
        {"w/output/quicklook", "view", true},
        {"batch/north", "batch", true},
    };
    for (const MountCase& c : cases) {
        SCOPED_TRACE(std::string(c.where) + " by " + c.command + (c.bind ? " (bound)" : ""));
        Scene scene;
        scene.prepare(kGaugeA, "w");
        // Written for every case and before the snapshot, so the list is part of the state
        // compared even where the command does not read it.
        writeFile(scene.sample.at("gauges.csv"), "id,lon,lat\nnorth,135.0907,35.0762\n");
        // A bound folder holds the earlier run's files: those a replacement would delete.
        if (c.bind && fs::is_directory(scene.sample.at(c.where)))
            fs::copy(scene.sample.at(c.where), scene.sample.at("elsewhere"),
                     fs::copy_options::recursive);
        // One of the two is filled, depending on the case. Both are declared after the scene and
        // therefore destroyed before it, so the mount's object ends while the folder it was made
        // on still exists.
        std::optional<SmallDisk> disk;
        std::optional<BindMount> bound;
        fs::path inside;
        if (c.bind) {
            bound.emplace(scene.sample.at("elsewhere"), scene.sample.at(c.where));
            if (!bound->mounted) GTEST_SKIP() << "a folder cannot be bind-mounted here";
            inside = bound->path;
        } else {
            // The size is in bytes: 16 << 20 is 16777216, or 16 MiB.
            disk.emplace(scene.sample.at(c.where), 16 << 20);
            if (!disk->mounted) GTEST_SKIP() << "a tmpfs cannot be mounted here";
            inside = disk->path;
        }
        // Two files in the mounted folder with names the commands themselves use, so that a write
        // or a cleanup that crossed the mount would change the snapshot.
        writeFile(inside / "flowAcc.vrt", "precious\n");
        writeFile(inside / "catchment.json", "precious\n");
        // Covers the whole scene, the mounted folder included, because the iterator walks into
        // mount points. It must follow the two writes above.
        const auto before = snapshot(scene.sample.dir.path);
        // Each command is started from the scene's folder and given "w" or "batch", so the path in
        // its refusal begins just as c.where does.
        const std::string command = std::string(c.command) == "replace" ? replace
                                    : std::string(c.command) == "view"
                                        ? viewCommand("--vrt --vector w")
                                        : catchmentCommand("--gauges gauges.csv batch");
        const CommandRun run = scene.run(command);
        EXPECT_EQ(run.status, 1);
        const std::string refusal =
            std::string(c.where) +
            (c.bind ? " is a mount point (a bind mount); the command does not write or delete "
                      "across mount points."
                    : " is the mount point of another file system; the command does not write "
                      "or delete across file systems.");
        // Both streams are searched: a batch reports a gauge's failure in its standard output, the
        // other commands write theirs to standard error.
        EXPECT_NE((run.out + run.err).find(refusal), std::string::npos) << run.out << run.err;
        auto after = snapshot(scene.sample.dir.path);
        // What the batch may write beside the refused gauge: its table and list of good ids.
        after.erase("batch/catchments.csv");
        // erase does nothing for a key that is absent, so these lines serve the cases without a
        // batch as well.
        after.erase("batch/catchments.gpkg");
        after.erase("batch/ok_gauges.txt");
        EXPECT_EQ(after, before);
    }
}

// --- inputs inside WORKDIR -------------------------------------------------------------

TEST(WorkdirInputs, AMosaicOfTheWorkdirsOwnCutIsNotDestroyed) {
    // The mosaics are built with gdalbuildvrt, one of GDAL's command line tools.
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    Scene scene;
    scene.prepare(kGaugeA, "w");
    // A mosaic of the earlier cut, and one more VRT over that mosaic.
    std::string script = "set -e; ";
    std::string args;
    for (const char* name : {"elv", "dir", "upa", "upg"}) {
        const std::string n = name;
        // Two levels for each raster: m_elv.vrt reads w's own grid, and mm_elv.vrt reads
        // m_elv.vrt. The command is given just the mm_ files, so it has to follow the sources
        // through both levels to find that they end in w/input.
        script += "gdalbuildvrt -q m_" + n + ".vrt w/input/n35e135_" + n + ".asc; ";
        script += "gdalbuildvrt -q mm_" + n + ".vrt m_" + n + ".vrt; ";
        args += " --" + n + " mm_" + n + ".vrt";
    }
    // With set -e the script stops at the first tool that fails, so the status speaks for all
    // eight mosaics. The script may stand in single quotes because it contains none.
    ASSERT_EQ(scene.run("bash -c '" + script + "'").status, 0);
    const auto workdir = snapshot(scene.sample.at("w"));
    // The same gauge with --force would replace the very grids that the mosaics read from, so not
    // even --force may let this run begin.
    const CommandRun run =
        scene.run(catchmentCommand("--force --gauge " + std::string(kGaugeA) + args + " w"));
    EXPECT_EQ(run.status, 1);
    // rfind with position 0 tests for a beginning: the text must start here, while the path that
    // follows in the message is left open.
    EXPECT_EQ(run.err.rfind("WORKDIR w holds ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("n35e135_elv.asc (a source of the input raster mm_elv.vrt) as "
                           "input/n35e135_elv.asc: choose another WORKDIR."),
              std::string::npos)
        << run.err;
    EXPECT_EQ(snapshot(scene.sample.at("w")), workdir);
}

// The batch would overwrite the list it is reading, since both have the same path. --force is
// given and must not help.
TEST(WorkdirInputs, TheGaugeListIsNotTheTable) {
    Scene scene;
    fs::create_directories(scene.sample.at("batch"));
    writeFile(scene.sample.at("batch/catchments.csv"), "id,lon,lat\nnorth,135.0907,35.0762\n");
    const CommandRun run =
        scene.run(catchmentCommand("--force --gauges batch/catchments.csv batch"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "WORKDIR batch holds the gauge list batch/catchments.csv as catchments.csv: choose "
              "another WORKDIR.\n");
    EXPECT_EQ(readFile(scene.sample.at("batch/catchments.csv")),
              "id,lon,lat\nnorth,135.0907,35.0762\n");
}

// --- failures and kills part way ---------------------------------------------------------

const int kWorkdirFiles = static_cast<int>(catchment::writtenFiles().size());

// Each of the command's files in turn meets the full disk, once over an earlier run and once into
// a new folder. The count comes from writtenFiles(), so a file added to that list is covered
// without a change here.
TEST(WorkdirFailures, AFullDiskAtAnyFileLeavesTheEarlierRunAsItWas) {
    Scene scene;
    scene.prepare(kGaugeA, "earlier");
    for (int file = 1; file <= kWorkdirFiles; ++file) {
        SCOPED_TRACE("file " + std::to_string(file));
        fs::remove_all(scene.sample.at("w"));
        fs::copy(scene.sample.at("earlier"), scene.sample.at("w"), fs::copy_options::recursive);
        const auto workdir = snapshot(scene.sample.at("w"));
        // A shell assignment in front of the command sets the variable for that command alone; the
        // space at the end separates the two.
        const std::string fault = "TOPOPREP_TEST_FAULT=write:" + std::to_string(file) + " ";
        const CommandRun forced =
            scene.run(fault + catchmentCommand(std::string("--force --gauge ") + kGaugeB + " w"));
        EXPECT_EQ(forced.status, 1);
        EXPECT_TRUE(firstLine(forced.err).ends_with(" cannot be written.")) << forced.err;
        EXPECT_NE(forced.err.find("No space left on device"), std::string::npos) << forced.err;
        EXPECT_EQ(forced.out, "");
        // The snapshot holds modification times, so writing the old bytes again after the failure
        // would not pass for leaving the files alone.
        EXPECT_EQ(snapshot(scene.sample.at("w")), workdir);

        // Into a new WORKDIR: nothing is left, not even the folders made for it.
        const CommandRun fresh =
            scene.run(fault + catchmentCommand(std::string("--gauge ") + kGaugeB + " new/w"));
        EXPECT_EQ(fresh.status, 1);
        // Neither "new" nor "new/w" existed before, so the failed run has to remove both levels
        // that it made.
        EXPECT_FALSE(fs::exists(scene.sample.at("new")));
    }
}

// The same promise without the fault variable: the limit is the size of a small tmpfs, so the
// error comes from the system itself.
TEST(WorkdirFailures, ARealFullDiskLeavesTheEarlierRunAsItWas) {
    Scene scene;
    scene.prepare(kGaugeA, "w");
    // The sum allows 4096 bytes a file beyond its size, for storage in whole blocks: a file of
    // 5000 bytes takes two blocks of 4096, 8192 bytes, and is counted as 9096.
    std::uintmax_t used = 0;
    for (const auto& entry : fs::recursive_directory_iterator(scene.sample.at("w")))
        if (entry.is_regular_file()) used += entry.file_size() + 4096;
    // Room for the earlier run and a little more, not for a second set of rasters.
    SmallDisk disk(scene.sample.at("disk"), used + 64 * 1024);
    if (!disk.mounted) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    fs::copy(scene.sample.at("w"), scene.sample.at("disk/w"), fs::copy_options::recursive);
    // Taken from the copy on the small disk, whose files have times of their own, not from the
    // original w.
    const auto workdir = snapshot(scene.sample.at("disk/w"));
    const CommandRun run =
        scene.run(catchmentCommand(std::string("--force --gauge ") + kGaugeB + " disk/w"));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(firstLine(run.err).ends_with(" cannot be written.")) << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_EQ(snapshot(scene.sample.at("disk/w")), workdir);
}

// A killed process cannot tidy up, so what it leaves must be recognisable as unfinished. The
// missing catchment.json is that sign, and the view and the next run both go by it.
TEST(WorkdirFailures, AKillAtAnyRenameLeavesAnIncompleteRunThatTheNextRunReplaces) {
    Scene scene;
    // What an undisturbed run for gauge B makes in a new folder; every repaired folder is compared
    // with it at the end.
    ASSERT_EQ(scene.run(catchmentCommand(std::string("--gauge ") + kGaugeB + " clean")).status, 0);
    const auto clean = filesUnder(scene.sample.at("clean"));
    scene.prepare(kGaugeA, "earlier");
    for (int file = 1; file <= kWorkdirFiles; ++file) {
        SCOPED_TRACE("file " + std::to_string(file));
        fs::remove_all(scene.sample.at("w"));
        fs::copy(scene.sample.at("earlier"), scene.sample.at("w"), fs::copy_options::recursive);
        const CommandRun killed =
            scene.run("TOPOPREP_TEST_FAULT=kill:" + std::to_string(file) + " " +
                      catchmentCommand(std::string("--force --gauge ") + kGaugeB + " w"));
        // The shell reports a process ended by a signal as 128 plus the signal's number, and
        // SIGKILL is 9, so 137.
        EXPECT_EQ(killed.status, 128 + 9);
        // This must hold for a kill at the first rename as well as at the last. So the earlier
        // run's catchment.json has to go before the new files come in, and the new one has to come
        // at the very end.
        EXPECT_FALSE(fs::exists(scene.sample.at("w/catchment.json")));

        // Neither topoprep-view nor a batch take it for finished ...
        const CommandRun view = runCommand(scene.sample.at("w"), viewCommand(""));
        EXPECT_EQ(view.status, 1);
        EXPECT_EQ(firstLine(view.err),
                  "./catchment.json is missing: the preparation by topoprep-catchment did not "
                  "finish; run topoprep-catchment again.");

        // ... and the next run replaces it without --force.
        const CommandRun again =
            scene.run(catchmentCommand(std::string("--gauge ") + kGaugeB + " w"));
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_NE(again.out.find("  Replaced the files of an earlier run in w that did not "
                                 "finish (it had no catchment.json).\n"),
                  std::string::npos)
            << again.out;
        // w began as a copy of gauge A's run with its results and pictures, so equality also shows
        // that none of those are left over. Inside EXPECT_TRUE a difference is reported as false,
        // without printing whole grids.
        EXPECT_TRUE(filesUnder(scene.sample.at("w")) == clean);
    }
}

// A folder counts as an unfinished run just when it holds this command's traces and nothing
// foreign. Here notes.txt is foreign, and in the second half the mark itself, catchment.asc, is
// absent.
TEST(WorkdirFailures, AnUnfinishedRunAmongTheUsersFilesStillNeedsForce) {
    Scene scene;
    fs::create_directories(scene.sample.at("w"));
    writeFile(scene.sample.at("w/catchment.asc"), "half\n");
    writeFile(scene.sample.at("w/notes.txt"), "mine\n");
    const CommandRun run = scene.run(catchmentCommand(std::string("--gauge ") + kGaugeB + " w"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "w is not empty (--force replaces the files this command writes).\n");
    // A topoprep run of the user's own (no catchment.asc) is never taken for one.
    fs::remove(scene.sample.at("w/catchment.asc"));
    fs::remove(scene.sample.at("w/notes.txt"));
    // clipArea.dat alone is no proof of an unfinished preparation, so the run is refused and the
    // user's file keeps its content.
    writeFile(scene.sample.at("w/clipArea.dat"), "10 10 135 35\n");
    EXPECT_EQ(scene.run(catchmentCommand(std::string("--gauge ") + kGaugeB + " w")).status, 1);
    EXPECT_EQ(readFile(scene.sample.at("w/clipArea.dat")), "10 10 135 35\n");
}

// --- reruns: unchanged means the same bytes ------------------------------------------------

// A gauge prepared once, then asked for again after a change that a rerun must not take for
// nothing: the earlier files stand (times too) only when the new ones are the same bytes.
enum class Change { none, elevationEdited, copyWithLoop, areaChanged };

// What changes between two requests for the same gauge, and whether a run into an empty folder
// would still accept that gauge.
struct RerunCase {
    const char* name;
    Change change;
    bool freshFails;  // a fresh run with the change refuses the gauge
};

const RerunCase kRerunCases[] = {
    {"nothing", Change::none, false},
    {"elevation edited in place", Change::elevationEdited, false},
    {"another copy with a loop below the gauge", Change::copyWithLoop, true},
    {"another reported area", Change::areaChanged, false},
};

// The gauge's request after the change: its area and the tile's prefix.
struct Request {
    // In square kilometres, as the gauge list's column area_km2 says. It is kept as text because
    // it goes into the command or the list unchanged.
    std::string area = "17";
    std::string tile;  // "" for the default
};

// Makes the change in the scene's input files or in the request, and returns the request to use
// from then on. It needs a finished run in "earlier", whose catchment.json tells the cell the
// gauge was moved to.
Request applyChange(const Scene& scene, Change change, const fs::path& earlier) {
    Request request;
    const auto json = nlohmann::json::parse(readFile(earlier / "catchment.json"));
    const int row = json["snapped"]["row"].get<int>();
    const int col = json["snapped"]["col"].get<int>();
    switch (change) {
        case Change::none:
            break;
        case Change::elevationEdited: {
            const fs::path elv = scene.sample.at("input/n35e135_elv.asc");
            // The edited value lies under the gauge's own cell. Path and request stay the same, so
            // nothing but the file's content can reveal the change.
            writeFile(elv, withValue(readFile(elv), 6, row, col, "999"));
            break;
        }
        case Change::copyWithLoop: {
            // The loop goes into a copy and the request's tile prefix points there; the scene's
            // own input stays as the first run read it.
            fs::copy(scene.sample.at("input"), scene.sample.at("copy"));
            const fs::path dir = scene.sample.at("copy/n35e135_dir.asc");
            const std::string text = readFile(dir);
            // The cell below the gauge points back at it.
            const int code = std::stoi(text.substr(valueOffset(text, 6, row, col), 3));
            // Direction codes as steps of (row, column), rows growing southwards: 1 is east, and
            // the codes double clockwise round to 128, north-east.
            const std::map<int, std::pair<int, int>> steps = {
                {1, {0, 1}},   {2, {1, 1}},    {4, {1, 0}},   {8, {1, -1}},
                {16, {0, -1}}, {32, {-1, -1}}, {64, {-1, 0}}, {128, {-1, 1}}};
            // at() throws for a code outside the table, so a gauge cell without a direction would
            // end the test here.
            const auto [dr, dc] = steps.at(code);
            int back = 0;
            // Looks for the code of the opposite step. If the gauge's cell has 4, step (1, 0), the
            // search is for (-1, 0), which is 64; the cell below then gets 64, and the two cells
            // drain into each other.
            for (const auto& [c, step] : steps)
                if (step.first == -dr && step.second == -dc) back = c;
            writeFile(dir, withValue(text, 6, row + dr, col + dc, std::to_string(back)));
            request.tile = "copy/n35e135";
            break;
        }
        case Change::areaChanged:
            request.area = "16.8";
            break;
    }
    return request;
}

// options and the --tile part bring their own trailing space, since the pieces are simply joined.
// An empty tile leaves --tile out, and the command falls back to its default.
std::string singleCommand(const Request& request, const std::string& options,
                          const std::string& workdir) {
    return catchmentCommand(options + (request.tile.empty() ? "" : "--tile " + request.tile + " ") +
                            "--gauge 135.1068 35.0262 --area " + request.area + " " + workdir);
}

// Besides building the command it rewrites gauges.csv, so a command has to be run before the next
// one is built. The area goes into the list's column here, not into --area.
std::string batchCommand(const Scene& scene, const Request& request, const std::string& options,
                         const std::string& workdir) {
    writeFile(scene.sample.at("gauges.csv"),
              "id,lon,lat,area_km2\ng,135.1068,35.0262," + request.area + "\n");
    return catchmentCommand(options + (request.tile.empty() ? "" : "--tile " + request.tile + " ") +
                            "--gauges gauges.csv " + workdir);
}

TEST(WorkdirRerun, AnEarlierPreparationStandsOnlyWhenItsFilesAreTheSameBytes) {
    for (const bool batch : {false, true}) {
        for (const RerunCase& c : kRerunCases) {
            SCOPED_TRACE(std::string(batch ? "batch, " : "single gauge, ") + c.name);
            Scene scene;
            const std::string workdir = batch ? "batch" : "w";
            // Snapshots look at the gauge's own folder. In a batch that is batch/g, because the
            // batch's table beside it is rewritten even when the gauge is left alone.
            const fs::path folder = scene.sample.at(batch ? "batch/g" : "w");
            auto command = [&](const Request& request, const std::string& options,
                               const std::string& into) {
                return batch ? batchCommand(scene, request, options, into)
                             : singleCommand(request, options, into);
            };
            // This first run has to come before applyChange, which reads the snapped cell from its
            // catchment.json.
            ASSERT_EQ(scene.run(command(Request{}, "", workdir)).status, 0);
            // With topoprep's results in the folder, the snapshot also shows whether a rerun that
            // should keep the preparation leaves these alone.
            ASSERT_EQ(runCommand(folder, std::string("'") + TOPOPREP_BINARY + "'").status, 0);
            const auto before = snapshot(folder);
            const Request request = applyChange(scene, c.change, folder);

            const CommandRun plain = scene.run(command(request, "", workdir));
            const std::string out = plain.out + plain.err;
            if (c.change == Change::none) {
                EXPECT_EQ(plain.status, 0) << out;
                EXPECT_NE(out.find(batch ? "g: ok (unchanged), "
                                         : "Unchanged: w holds these very files from an earlier "
                                           "run; they are kept as they were.\n"),
                          std::string::npos)
                    << out;
            } else if (c.freshFails) {
                // Refused as a fresh run refuses it (the loop draws half the tile into the
                // catchment).
                const CommandRun fresh = scene.run(singleCommand(request, "", "alone"));
                EXPECT_EQ(plain.status, 1);
                EXPECT_EQ(fresh.status, 1);
                EXPECT_NE(out.find(firstLine(fresh.err)), std::string::npos) << out;
            } else {
                EXPECT_EQ(plain.status, 1);
                const std::string refusal =
                    (batch ? "batch/g" : "w") +
                    std::string(
                        " holds an earlier preparation whose files differ from this "
                        "run's (--force replaces them).\n");
                EXPECT_NE(out.find(batch ? "g: failed: exists, differs: " + refusal : refusal),
                          std::string::npos)
                    << out;
            }
            // Holds for all the changes: without --force the folder is left untouched, whether the
            // run calls it unchanged, refuses it or fails.
            EXPECT_EQ(snapshot(folder), before);
            if (batch) {
                // The table must tell the same outcome as the messages. The reason "exists,
                // differs: " contains a comma, so it stands in quotes in the CSV.
                const std::string table = readFile(scene.sample.at("batch/catchments.csv"));
                EXPECT_NE(table.find(c.change == Change::none ? "\ng,ok,unchanged,"
                                     : c.freshFails           ? "\ng,failed,"
                                                              : "\ng,failed,\"exists, differs: "),
                          std::string::npos)
                    << table;
            }

            // Forced: replaced by what a fresh run makes, or kept when that run fails or
            // makes the same files.
            const CommandRun forced = scene.run(command(request, "--force ", workdir));
            // The yardstick for --force: the same request into an empty folder, which fails
            // exactly where the loop makes the gauge unacceptable.
            ASSERT_EQ(scene.run(command(request, "", "fresh")).status, c.freshFails ? 1 : 0);
            if (c.freshFails || c.change == Change::none) {
                EXPECT_EQ(forced.status, c.freshFails ? 1 : 0);
                // Not even --force touches files that would come out the same, and a forced run
                // that fails has not deleted the old ones first.
                EXPECT_EQ(snapshot(folder), before);
                continue;
            }
            EXPECT_EQ(forced.status, 0) << forced.out << forced.err;
            const fs::path fresh = scene.sample.at(batch ? "fresh/g" : "fresh");
            EXPECT_TRUE(filesUnder(folder) == filesUnder(fresh));
            // topoprep computed this file from the old inputs, so it must go with them; left in
            // place it would look like a result of the new ones.
            EXPECT_FALSE(fs::exists(folder / "output/flowAcc.bin"));
        }
    }
}

// --- two runs at once ------------------------------------------------------------------

// Holds a folder's lock as another run would.
struct HeldLock {
    // The lock is taken on the folder itself, not on a file in it, so holding it adds nothing to
    // the folder's content. The folder is created if need be.
    explicit HeldLock(const fs::path& folder) {
        fs::create_directories(folder);
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        // LOCK_NB makes flock fail at once if someone else holds the lock, so the test reports
        // that and does not hang.
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the descriptor gives up the lock, so it lasts exactly as long as the block in which
    // this object stands.
    ~HeldLock() { ::close(fd); }
    int fd = -1;
};

TEST(WorkdirLock, ASecondRunIntoTheSameWorkdirFailsAtOnce) {
    Scene scene;
    // The test process itself is the holder, so the refusals below must name the test program and
    // this number.
    const std::string pid = std::to_string(::getpid());
    {
        HeldLock lock(scene.sample.at("w"));
        const CommandRun run =
            scene.run(catchmentCommand(std::string("--gauge ") + kGaugeA + " w"));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "w is in use by another run (topoprep_catchment_tests, process " + pid +
                               "): try again when it has ended.\n");
        // The refused run made no file before it asked for the lock.
        EXPECT_TRUE(fs::is_empty(scene.sample.at("w")));
    }
    // The lock ended with the block above, and the same command now succeeds in the folder it was
    // refused.
    EXPECT_EQ(scene.run(catchmentCommand(std::string("--gauge ") + kGaugeA + " w")).status, 0);

    writeFile(scene.sample.at("gauges.csv"),
              "id,lon,lat\nnorth,135.0907,35.0762\nsouth,135.0931,35.0585\n");
    {
        HeldLock lock(scene.sample.at("batch"));
        const CommandRun batch = scene.run(catchmentCommand("--gauges gauges.csv batch"));
        EXPECT_EQ(batch.status, 1);
        EXPECT_EQ(batch.err, "batch is in use by another run (topoprep_catchment_tests, process " +
                                 pid + "): try again when it has ended.\n");
    }
    {
        // Holding one gauge's folder stops that gauge alone: north is prepared, south is reported
        // as failed, and the batch ends with status 1.
        HeldLock lock(scene.sample.at("batch/south"));
        const CommandRun batch = scene.run(catchmentCommand("--gauges gauges.csv batch"));
        EXPECT_EQ(batch.status, 1);
        EXPECT_NE(batch.out.find("north: ok, "), std::string::npos) << batch.out;
        EXPECT_NE(batch.out.find("south: failed: batch/south is in use by another run "
                                 "(topoprep_catchment_tests, process " +
                                 pid + "): try again when it has ended.\n"),
                  std::string::npos)
            << batch.out;
    }
}

// topoprep and topoprep-view take the same lock on the folder they work in: while another run
// holds it they say who at once and touch nothing.
TEST(WorkdirLock, TopoprepAndTopoprepViewWriteNothingInAHeldFolder) {
    Scene scene;
    scene.prepare(kGaugeA, "w");
    const auto before = snapshot(scene.sample.at("w"));
    const std::string holder =
        "(topoprep_catchment_tests, process " + std::to_string(::getpid()) + ")";
    HeldLock lock(scene.sample.at("w"));
    const std::string topoprep = std::string("'") + TOPOPREP_BINARY + "'";
    const CommandRun inside = runCommand(scene.sample.at("w"), topoprep);
    EXPECT_EQ(inside.status, 1);
    EXPECT_EQ(inside.out, "The working directory is in use by another run " + holder +
                              ": try again when it has ended.\n");
    // Started from outside with -C the message is the same: it speaks of the working directory,
    // not of the name given on the command line.
    EXPECT_EQ(scene.run(topoprep + " -C w").out, inside.out);
    const CommandRun view = scene.run(viewCommand("--vrt --vector w"));
    EXPECT_EQ(view.status, 1);
    EXPECT_EQ(view.out, "");
    EXPECT_EQ(view.err,
              "w is in use by another run " + holder + ": try again when it has ended.\n");
    EXPECT_EQ(snapshot(scene.sample.at("w")), before);
}

// The topoprep outputs of a folder, as the run wrote them.
std::map<std::string, std::string> topoprepOutputs(const fs::path& dir) {
    std::map<std::string, std::string> files;
    // Pictures come from the view, not from topoprep, and are left out. A missing file gets no
    // entry, so a folder without results gives an empty map and one with only some of them equals
    // neither full set.
    for (const std::string& relative : runOutputFiles())
        if (!relative.starts_with("output/quicklook/") && fs::exists(dir / relative))
            files[relative] = readFile(dir / relative);
    return files;
}

// Races enough to show the faults of the time before the lock (16 of 40; 8 of 150, so some
// three in 60).
#ifdef TOPOPREP_SANITIZED
constexpr int kRaces = 8, kViewRaces = 8;
#else
// The first number is for topoprep against a replacement, the second for two views at once. A
// build with TOPOPREP_SANITIZED defined runs 8 of each.
constexpr int kRaces = 40, kViewRaces = 60;
#endif

// topoprep started while topoprep-catchment --force re-prepares its folder (without the
// lock, 16 of 40 such races left results of the old inputs beside the new): its outputs
// are those of the preparation in the folder, or there are none.
TEST(WorkdirLock, TopoprepBesideAReplacementNeverMixesTwoPreparations) {
    Scene scene;
    scene.prepare(kGaugeA, "earlier");
    ASSERT_EQ(scene.run(catchmentCommand(std::string("--gauge ") + kGaugeB + " later")).status, 0);
    ASSERT_EQ(runCommand(scene.sample.at("later"), std::string("'") + TOPOPREP_BINARY + "'").status,
              0);
    const auto earlier = topoprepOutputs(scene.sample.at("earlier"));
    const auto later = topoprepOutputs(scene.sample.at("later"));
    // clipArea.dat serves as the mark that tells whether w holds gauge B's preparation after a
    // race.
    const std::string laterArea = readFile(scene.sample.at("later/clipArea.dat"));
    int refused = 0;
    for (int race = 0; race < kRaces; ++race) {
        SCOPED_TRACE("race " + std::to_string(race));
        fs::remove_all(scene.sample.at("w"));
        // cp -a keeps the modification times, so each race starts from the files with the ages
        // they have in "earlier".
        ASSERT_EQ(scene.run("cp -a earlier w").status, 0);
        // topoprep started 0 to 195 ms after the replacement, across the time it holds the
        // folder.
        char delay[16];
        // With 40 races, race 3 gives 600 / 40 = 15 and thus "0.015"; with 8 races the steps are
        // 25 ms and the last is "0.175". The zeros of %03d are needed: 5 ms must read 0.005, not
        // 0.5.
        std::snprintf(delay, sizeof delay, "0.%03d", race * 5 * 40 / kRaces % 200);
        // The replacement runs in the background and topoprep in a subshell, which changes into w
        // and therefore writes to ../t.out. The final wait keeps the folder from being looked at
        // before the replacement has ended.
        const CommandRun both =
            scene.run(catchmentCommand(std::string("--force --gauge ") + kGaugeB + " w") +
                      " >c.out 2>&1 & (sleep " + delay + " && cd w && '" + TOPOPREP_BINARY +
                      "' >../t.out); wait $!");
        const std::string topoprep = readFile(scene.sample.at("t.out"));
        if (topoprep.find(" is in use by another run ") != std::string::npos) ++refused;
        const auto outputs = topoprepOutputs(scene.sample.at("w"));
        // Two outcomes are allowed. If the replacement won through, the folder has no results or
        // those of gauge B. If it was refused because topoprep held the folder, gauge A's inputs
        // are still there and so must be gauge A's full results.
        if (readFile(scene.sample.at("w/clipArea.dat")) == laterArea)
            EXPECT_TRUE(outputs.empty() || outputs == later) << topoprep;
        else
            EXPECT_TRUE(outputs == earlier) << readFile(scene.sample.at("c.out"));
    }
    // Recorded in the test's report but not checked, since how often the two meet depends on the
    // machine's timing.
    RecordProperty("refused", refused);
}

// Two topoprep-view --vector runs in one folder: one after the other, or one refused, never
// a rivers.gpkg of both (without the lock, 8 of 150 pairs lost its basins).
TEST(WorkdirLock, TwoViewsOfOneFolderNeverShareAFile) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    Scene scene;
    scene.prepare(kGaugeA, "w");
    const std::string view = viewCommand("--vector w");
    for (int race = 0; race < kViewRaces; ++race) {
        SCOPED_TRACE("race " + std::to_string(race));
        // The first view runs in the background. The status of the second must be saved before
        // wait replaces $?, which then gives the status of the first.
        const CommandRun pair = scene.run(view + " >a.out 2>a.err & " + view +
                                          " >b.out 2>b.err; second=$?; wait $!; first=$?; "
                                          "echo $first $second");
        const std::string statuses = pair.out;
        // One may be refused but not both: "1 1" is not in the list, so at least one view has to
        // finish its work.
        EXPECT_TRUE(statuses == "0 0\n" || statuses == "0 1\n" || statuses == "1 0\n") << statuses;
        // The holder is named when the system still shows it: it may have let the lock go
        // between the refusal and the look.
        for (const char* err : {"a.err", "b.err"}) {
            const std::string text = readFile(scene.sample.at(err));
            EXPECT_TRUE(text.empty() || text.starts_with("w is in use by another run (") ||
                        text == "w is in use by another run: try again when it has ended.\n")
                << text;
        }
        const CommandRun layers = scene.run(
            "ogrinfo -q -sql 'select (select count(*) from basins) as b, (select count(*) from "
            "rivers) as r' w/output/quicklook/rivers.gpkg");
        EXPECT_EQ(layers.out.find("b (Integer) = 0"), std::string::npos) << layers.out;
        // Needed beside the check for zero: if the file or one of its layers were missing, the
        // query would print no count at all and that check would pass.
        EXPECT_NE(layers.out.find("b (Integer) = "), std::string::npos) << layers.out;
        for (const auto& entry : fs::directory_iterator(scene.sample.at("w/output/quicklook")))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

// --- batch tables and lists ----------------------------------------------------------------

TEST(WorkdirBatch, TheTableReplacesOnlyItsOwnUnlessForced) {
    // The first line decides whether a catchments.csv is the command's own: the table it writes
    // begins with "id,status,", and this one does not.
    Scene scene;
    writeFile(scene.sample.at("gauges.csv"), "id,lon,lat\nnorth,135.0907,35.0762\n");
    fs::create_directories(scene.sample.at("batch"));
    writeFile(scene.sample.at("batch/catchments.csv"), "my own table\n");
    const CommandRun refused = scene.run(catchmentCommand("--gauges gauges.csv batch"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "batch/catchments.csv exists and was not written by topoprep-catchment (--force "
              "replaces it).\n");
    EXPECT_EQ(readFile(scene.sample.at("batch/catchments.csv")), "my own table\n");
    EXPECT_FALSE(fs::exists(scene.sample.at("batch/north")));
    const CommandRun forced = scene.run(catchmentCommand("--force --gauges gauges.csv batch"));
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(readFile(scene.sample.at("batch/catchments.csv")).rfind("id,status,", 0), 0u);

    // After the forced run the table is the command's own, so these runs need no --force and are
    // refused for the id alone. An id becomes a folder name in the batch, where it would collide
    // with a file of that name.
    for (const char* id :
         {"catchments.csv", "CATCHMENTS.CSV", ".catchments.csv.tmp", "catchments.gpkg"}) {
        writeFile(scene.sample.at("gauges.csv"),
                  std::string("id,lon,lat\nnorth,135.0907,35.0762\n") + id + ",135.0931,35.0585\n");
        const CommandRun run = scene.run(catchmentCommand("--gauges gauges.csv batch"));
        EXPECT_EQ(run.status, 1);
        std::string file = id;
        // The message quotes the id as written but names the file in lower case: CATCHMENTS.CSV
        // gives batch/catchments.csv. tolower takes values of unsigned char, and a plain char may
        // be negative, hence the cast.
        for (char& c : file)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(run.err, std::string("gauges.csv line 3: the id '") + id + "' names batch/" +
                               file +
                               ", a file of the command's own (ids are compared ignoring case); "
                               "choose another id.\n");
    }
}

// --- bounded reading -----------------------------------------------------------------------

TEST(WorkdirViewBounds, TopoprepViewSizesNothingByARiverNumber) {
    Scene scene;
    scene.prepare(kGaugeA, "w");
    const fs::path grid = scene.sample.at("w/output/arcgis/riverNum.asc");
    // 2147483647 is the largest signed 32-bit number. A table with one 4-byte entry for each
    // number up to it would take some 8 GB, so the view has to compare the number with the outlet
    // list before it sizes anything by it.
    writeFile(grid, withValue(readFile(grid), 6, 1, 1, "2147483647"));
    const fs::path list = scene.sample.at("w/output/riverNumList.dat");
    writeFile(list, readFile(list));  // written last, as a run writes it
    // The list has one line for each outlet, so its line count is the number the message must
    // give.
    const std::size_t outlets = linesOf(readFile(list)).size();
    const CommandRun run = runCommand(scene.sample.at("w"), viewCommand(""));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(firstLine(run.err),
              "./output/arcgis/riverNum.asc holds river number 2147483647, but "
              "./output/riverNumList.dat lists " +
                  std::to_string(outlets) +
                  " outlets: the files are not from one run; run topoprep again.");
}

// In a working directory of topoprep-catchment every picture outlines the catchment and
// marks the gauge's cell, and says so; pictures of a plain run do not.
TEST(CatchmentPictures, OutlineAndGaugeAreDrawn) {
    Scene scene;
    scene.prepare(kGaugeA, "w");
    const CommandRun run = runCommand(scene.sample.at("w"), viewCommand(""));
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char* picture : {"rivers.png:", "basins.png:", "terrain.png:"}) {
        const std::size_t at = run.out.find(picture);
        ASSERT_NE(at, std::string::npos) << run.out;
        // The legend is the rest of the line that begins with the picture's name, so each
        // picture's own line must carry the ending, not just the output as a whole.
        const std::string legend = run.out.substr(at, run.out.find('\n', at) - at);
        EXPECT_TRUE(
            legend.ends_with("; the catchment's outline and the gauge's cell in bright green"))
            << legend;
    }
    // Without catchment.json the same run draws no outline.
    fs::remove(scene.sample.at("w/catchment.json"));
    // Both files have to go: catchment.asc without catchment.json would look like a preparation
    // that did not finish, and the view would refuse the folder.
    fs::remove(scene.sample.at("w/catchment.asc"));
    const CommandRun plain = runCommand(scene.sample.at("w"), viewCommand(""));
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(plain.out.find("bright green"), std::string::npos);
}

}  // namespace
}  // namespace topoprep::testing
