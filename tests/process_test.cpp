// Whole runs of the built topoprep at its front door: options, -C, standard streams that
// are full, closed or gone, and the lines that explain a failure on standard error while
// the transcript keeps its specified last line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "test_support.h"

namespace topoprep::testing {
namespace {

// TOPOPREP_SOURCE_DIR and TOPOPREP_BINARY come from the build as string literals, so the tests do
// not depend on the directory they are started from.
const fs::path kSampleDir = fs::path(TOPOPREP_SOURCE_DIR) / "examples" / "sample";
// Quoted for the shell, since the command lines are built by appending arguments and redirections
// to it; a path with spaces stays one word.
const std::string kTool = std::string("'") + TOPOPREP_BINARY + "'";
const std::string kUsage = "usage: topoprep [-C DIR] [--help] [--version]\n";

// A copy of the sample's working directory in work/ of a temporary directory.
struct SampleWork {
    // `dir` is already constructed when this body runs, so work() is usable. The empty
    // output/arcgis has to be made here because the tool does not create it: the noArcgisDirectory
    // case removes it and the run fails.
    SampleWork() {
        fs::create_directories(work() / "output" / "arcgis");
        fs::copy(kSampleDir / "input", work() / "input");
        fs::copy_file(kSampleDir / "clipArea.dat", work() / "clipArea.dat");
    }
    // One level below the temporary directory, which leaves room outside the run's own tree for
    // err.txt and gives the -C tests a parent to start from.
    fs::path work() const { return dir.path / "work"; }
    TempDir dir;
};

// The output files under `dir`, path to content.
std::map<std::string, std::string> outputsOf(const fs::path& dir) {
    std::map<std::string, std::string> files;
    // A missing output directory counts as no outputs instead of making the iterator throw.
    if (!fs::exists(dir / "output")) return files;
    // Keys are relative to `dir`, for example output/flowDir.bin, so maps from two temporary
    // directories can be compared directly. Directories are left out, which is why a fresh
    // SampleWork yields an empty map.
    for (const auto& entry : fs::recursive_directory_iterator(dir / "output"))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).string()] = readFile(entry.path());
    return files;
}

// Gives the last line without its newline. For "a\nb\n" end is 3, the search back from 2 finds the
// newline at 1, and one character from 2 is returned: "b". With no earlier newline, start is npos
// and start + 1 wraps to 0, so the length is still right. Empty text gives an empty line.
std::string lastLine(const std::string& text) {
    const std::size_t end = text.ends_with('\n') ? text.size() - 1 : text.size();
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

// The reference: a plain run of the sample, its transcript and outputs.
struct Reference {
    // EXPECT is used because a fatal ASSERT returns from the function, which gtest does not allow
    // in a constructor. A failed run is therefore reported and the members are still filled.
    Reference() {
        const CommandRun run = runCommand(sample.work(), kTool);
        EXPECT_EQ(run.status, 0);
        transcript = run.out;
        outputs = outputsOf(sample.work());
    }
    // Kept alive with the results, since the topoprep-view test runs in this directory and needs
    // its finished outputs. `outputs` is a snapshot from construction, so files added here later
    // do not change what other tests compare with.
    SampleWork sample;
    std::string transcript;
    std::map<std::string, std::string> outputs;
};

// The sample runs once per test process, on the first call, and later callers share the result.
// The object is never deleted, so its directory stays usable for as long as tests run.
const Reference& reference() {
    static const Reference* const ref = new Reference;
    return *ref;
}

struct OptionCase {
    // Becomes the suffix of the test's name, so it must be unique within the table and made of
    // letters, digits or underscores.
    const char* name;
    // Pasted unquoted into a shell command, so spaces separate arguments.
    const char* args;
    int status;
    const char* out;  // standard output, or a prefix of it when it ends in "..."
    const char* err;
};

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, AnswerWithoutRunning) {
    const OptionCase& c = GetParam();
    // A complete working directory on purpose: a run started by mistake would succeed and leave
    // files, which the last check of this test would notice.
    SampleWork sample;
    const CommandRun run = runCommand(sample.work(), kTool + " " + c.args);
    EXPECT_EQ(run.status, c.status);
    std::string out = c.out;
    // Only the part before the dots is compared, so the help text can grow after its usage line
    // without touching the table.
    if (out.ends_with("...")) {
        out.resize(out.size() - 3);
        EXPECT_EQ(run.out.substr(0, out.size()), out);
    } else {
        EXPECT_EQ(run.out, out);
    }
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(outputsOf(sample.work()).empty());
}

// Status 0 goes with a question answered on standard output, status 2 with a command line that
// cannot be used, which leaves standard output empty and explains itself on standard error.
INSTANTIATE_TEST_SUITE_P(
    Cases, Options,
    ::testing::Values(
        OptionCase{"help", "--help", 0, "usage: topoprep [-C DIR] [--help] [--version]\n...", ""},
        OptionCase{"shortHelp", "-h", 0, "usage: topoprep [-C DIR] [--help] [--version]\n...", ""},
        OptionCase{"version", "--version", 0, "topoprep 0.3.0\n", ""},
        OptionCase{"directoryWithoutC", "some/dir", 2, "",
                   "topoprep: unexpected argument some/dir (to run in a directory: -C DIR).\n"
                   "usage: topoprep [-C DIR] [--help] [--version]\n"},
        OptionCase{"unknownOption", "--bogus", 2, "",
                   "topoprep: unknown option --bogus.\n"
                   "usage: topoprep [-C DIR] [--help] [--version]\n"},
        OptionCase{"cWithoutDirectory", "-C", 2, "",
                   "topoprep: -C needs a directory.\n"
                   "usage: topoprep [-C DIR] [--help] [--version]\n"},
        OptionCase{"cNowhere", "-C nowhere", 2, "",
                   "topoprep: cannot enter nowhere: No such file or directory\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs in an empty directory, so the help must not depend on any input file being there.
TEST(FrontDoor, HelpSaysWhatTheDirectoryHoldsAndWhatIsWritten) {
    TempDir dir;
    const CommandRun run = runCommand(dir.path, kTool + " --help");
    for (const char* word : {"clipArea.dat", "input/n35e135_elv.asc", "output/arcgis/",
                             "riverNumList.dat", "-C DIR", "README"})
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
}

// Starts one level above the working directory. Equal transcripts also mean that -C leaves no
// trace in the paths the run prints.
TEST(FrontDoor, DashCRunsAsIfStartedThere) {
    const Reference& ref = reference();
    SampleWork sample;
    const CommandRun run = runCommand(sample.dir.path, kTool + " -C work");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, ref.transcript);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(outputsOf(sample.work()), ref.outputs);
}

struct StreamCase {
    const char* name;
    // Shell redirections placed after the command.
    const char* redirect;
    const char* err;
};

class LostTranscript : public ::testing::TestWithParam<StreamCase> {};

// A transcript that cannot be written does not stop the work: the outputs must equal the
// reference's, and the loss shows only in the status and on standard error.
TEST_P(LostTranscript, OutputsAsBeforeAndStatusOne) {
    const Reference& ref = reference();
    SampleWork sample;
    const CommandRun run = runCommand(sample.work(), kTool + " " + GetParam().redirect);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, GetParam().err);
    EXPECT_EQ(outputsOf(sample.work()), ref.outputs);
}

// /dev/full opens normally and fails each write with "No space left on device", while >&- starts
// the program without a descriptor 1. In allClosed the expected message is empty because
// descriptor 2 is closed too, so status and outputs alone tell the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, LostTranscript,
    ::testing::Values(
        StreamCase{"full", ">/dev/full",
                   "topoprep: the transcript could not be written (No space left on device).\n"},
        StreamCase{"closed", ">&-",
                   "topoprep: the transcript could not be written (standard output was "
                   "closed).\n"},
        // All three closed: the files the run opens must not take their descriptors.
        StreamCase{"allClosed", "<&- >&- 2>&-", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Writing to a pipe without a reader raises SIGPIPE, which by default kills the process. The run
// must instead see the failed write, finish its outputs and exit with 1. The test forks by itself
// to hand over such a pipe and to read the raw wait status.
TEST(FrontDoor, AReaderThatIsGoneEndsNoRun) {
    const Reference& ref = reference();
    SampleWork sample;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Closed before the fork, so the child inherits no read end; an open one anywhere would keep
    // the pipe alive and the writes would succeed.
    close(fds[0]);  // nobody will read
    const fs::path err = sample.dir.path / "err.txt";
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 1);
        // Opened before the chdir below, so the path still means the same even if it is relative.
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(errFd, 2);
        // 99 and 98 mark a child that never became topoprep, so they cannot be mistaken for the
        // expected 1. _exit skips the exit handlers and buffered output copied from the test
        // process.
        if (chdir(sample.work().c_str()) != 0) _exit(99);
        // The cast is needed because execl is variadic: a bare nullptr or 0 is not sure to be
        // passed as the char pointer that ends the list.
        execl(TOPOPREP_BINARY, "topoprep", static_cast<char*>(nullptr));
        _exit(98);
    }
    close(fds[1]);
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    // A death by SIGPIPE would fail here and name the signal, before the exit status is read.
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_EQ(readFile(err), "topoprep: the transcript could not be written (Broken pipe).\n");
    EXPECT_EQ(outputsOf(sample.work()), ref.outputs);
}

struct FailureCase {
    const char* name;
    // Must itself succeed, or the test stops before the run: a failed setup would leave an
    // ordinary sample and say nothing about the failure case.
    const char* setup;             // shell commands run in the working directory first
    const char* lastLine;          // of the transcript
    const char* err;               // standard error, whole
    const char* before = nullptr;  // a transcript line that must come before the last one
};

class ExplainedFailures : public ::testing::TestWithParam<FailureCase> {};

// Each failure is told twice, in separate streams: a fixed message as the transcript's last line
// and the cause on standard error. The second may be empty when the message already says
// everything, as for the five-line headers.
TEST_P(ExplainedFailures, MessageThenExplanation) {
    const FailureCase& c = GetParam();
    SampleWork sample;
    ASSERT_EQ(runCommand(sample.work(), c.setup).status, 0);
    const CommandRun run = runCommand(sample.work(), kTool);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lastLine(run.out), c.lastLine) << run.out;
    EXPECT_EQ(run.err, c.err);
    if (c.before != nullptr) {
        // The newline makes the match run to the end of the line, so a longer line beginning with
        // the same words is not accepted.
        const std::size_t at = run.out.find(std::string(c.before) + "\n");
        EXPECT_NE(at, std::string::npos) << run.out;
        EXPECT_LT(at, run.out.rfind(c.lastLine));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExplainedFailures,
    ::testing::Values(
        FailureCase{"noArcgisDirectory", "rmdir output/arcgis", "cutDem.asc file cannot open ",
                    "./output/arcgis/cutDem.asc: No such file or directory\n"},
        FailureCase{"resultCannotOpen", "mkdir output/arcgis/Col.asc", "Col.asc file can not open",
                    "./output/arcgis/Col.asc: Is a directory\n"},
        FailureCase{"binaryCannotOpen", "mkdir output/flowAcc.bin", "flowAcc.bin file cannot open.",
                    "./output/flowAcc.bin: Is a directory\n"},
        FailureCase{"outletListCannotOpen", "mkdir output/riverNumList.dat",
                    "riverNumList.dat file can not open",
                    "./output/riverNumList.dat: Is a directory\n"},
        FailureCase{"diskFull", "ln -s /dev/full output/arcgis/cutUpa.asc",
                    "cutUpa.asc file cannot be written.",
                    "./output/arcgis/cutUpa.asc: No space left on device\n"},
        FailureCase{"outsideNorth", "echo 296 320 135.0279166667 35.01 >clipArea.dat",
                    "The study area does not lie inside the tile.",
                    "The tile spans longitude 135 to 135.112 and latitude 35 to 35.0956 (rows 0 "
                    "to 343, columns 0 to 402); the study area's window is rows -11 to 308, "
                    "columns 100 to 395, outside the tile on its north side.\n"},
        FailureCase{"outsideSouthEast", "echo 400 320 135.0279166667 34.99 >clipArea.dat",
                    "The study area does not lie inside the tile.",
                    "The tile spans longitude 135 to 135.112 and latitude 35 to 35.0956 (rows 0 "
                    "to 343, columns 0 to 402); the study area's window is rows 59 to 378, "
                    "columns 100 to 499, outside the tile on its south and east sides.\n"},
        FailureCase{"cellsizeWarningFirst", "sed -i 5s/.*/cellsize\\ 0.001/ input/n35e135_elv.asc",
                    "The study area does not lie inside the tile.",
                    "The tile spans longitude 135 to 135.403 and latitude 35 to 35.344 (rows 0 to "
                    "343, columns 0 to 402); the study area's window is rows 251 to 570, columns "
                    "27 to 322, outside the tile on its south side.\n",
                    "  Warning: the tile's cellsize is not one arc-second; the study area is "
                    "placed as if it were."},
        FailureCase{"fiveLineHeader", "sed -i 6d input/n35e135_dir.asc",
                    "header line 6 of ./input/n35e135_dir.asc has no keyword: the header has "
                    "fewer than six lines",
                    ""},
        FailureCase{"fiveLineElevationHeader", "sed -i 6d input/n35e135_elv.asc",
                    "header line 6 of ./input/n35e135_elv.asc has no keyword: the header has "
                    "fewer than six lines",
                    ""},
        FailureCase{"invalidCode",
                    "sed -i '20s/^[0-9]* [0-9]* [0-9]*/1 1 1/; 40s/[0-9]*/3/110' "
                    "input/n35e135_dir.asc",
                    "row = 23 col = 9 dir = 3",
                    "./input/n35e135_dir.asc: value at row 33 col 109 is direction code 3; the "
                    "valid codes are 1, 2, 4, 8, 16, 32, 64, 128, 0 (outlet), -1 (sea) and -9999 "
                    "(no data).\n",
                    "setElabation: Flow direction is wrong."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrontDoor, AWriteFailureInStageFourStopsThereWithEveryThreadCount) {
    // flowDir.asc is formatted by several threads while this one writes; its failure must
    // still be the run's last word, with the files before it written and none after it.
    SampleWork sample;
    // The link exists before the run, so the file opens and only its writes fail. The binary of
    // the same stage is a separate file and still completes.
    fs::create_symlink("/dev/full", sample.work() / "output/arcgis/flowDir.asc");
    const CommandRun run = runCommand(sample.work(), kTool);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lastLine(run.out), "flowDir.asc file cannot be written.");
    EXPECT_NE(run.out.find("  Writing ./output/flowDir.bin done.\n"), std::string::npos);
    EXPECT_EQ(run.err, "./output/arcgis/flowDir.asc: No space left on device\n");
    // These two lists fix the point where the run stops: what comes before flowDir.asc is on disk,
    // and nothing of the later measures has been started.
    for (const char* written :
         {"output/modDem.bin", "output/arcgis/distance.asc", "output/flowDir.bin"})
        EXPECT_TRUE(fs::exists(sample.work() / written)) << written;
    for (const char* notWritten : {"output/flowAcc.bin", "output/arcgis/flowAcc.asc",
                                   "output/riverNum.bin", "output/riverNumList.dat"})
        EXPECT_FALSE(fs::exists(sample.work() / notWritten)) << notWritten;
}

const std::string kView = std::string("'") + TOPOPREP_VIEW_BINARY + "'";

// Runs in the parent of the reference's work directory, because the drawing cases need the outputs
// of a finished run and reach them with -C work.
TEST(FrontDoor, ViewTakesTheSameConventions) {
    const Reference& ref = reference();
    struct Case {
        const char* args;
        int status;
        // Only a prefix is compared, so an empty string accepts any standard output; `err` is
        // compared whole.
        const char* outStart;
        const char* err;
    };
    const Case cases[] = {
        {"--help", 0,
         "usage: topoprep-view [-C DIR] [--vrt] [--vector [--min-cells N]] [--help] [--version]\n"
         "                     [DIRECTORY]\n",
         ""},
        {"--version", 0, "topoprep-view 0.3.0\n", ""},
        {"--bogus", 2, "",
         "topoprep-view: unknown option --bogus.\n"
         "usage: topoprep-view [-C DIR] [--vrt] [--vector [--min-cells N]] [--help] [--version]\n"
         "                     [DIRECTORY]\n"},
        {"a b", 2, "",
         "topoprep-view: one DIRECTORY only: b is one too many.\n"
         "usage: topoprep-view [-C DIR] [--vrt] [--vector [--min-cells N]] [--help] [--version]\n"
         "                     [DIRECTORY]\n"},
        {"--min-cells 5", 2, "",
         "topoprep-view: --min-cells is for --vector.\n"
         "usage: topoprep-view [-C DIR] [--vrt] [--vector [--min-cells N]] [--help] [--version]\n"
         "                     [DIRECTORY]\n"},
        {"--vector --min-cells 0", 2, "",
         "topoprep-view: --min-cells takes a whole number of cells, 1 or more.\n"
         "usage: topoprep-view [-C DIR] [--vrt] [--vector [--min-cells N]] [--help] [--version]\n"
         "                     [DIRECTORY]\n"},
        {"--vector --min-cells", 2, "",
         "topoprep-view: --min-cells takes a whole number of cells, 1 or more.\n"
         "usage: topoprep-view [-C DIR] [--vrt] [--vector [--min-cells N]] [--help] [--version]\n"
         "                     [DIRECTORY]\n"},
        {"-C nowhere", 2, "", "topoprep-view: cannot enter nowhere: No such file or directory\n"},
        {"-C work --vrt", 0, "rivers.png: ", ""},
        {"-C work >/dev/full", 1, "",
         "topoprep-view: the legend could not be written (No space left on device).\n"},
    };
    for (const Case& c : cases) {
        // All cases share one test body, so the trace is what names the failing arguments in a
        // report.
        SCOPED_TRACE(c.args);
        const CommandRun run = runCommand(ref.sample.dir.path, kView + " " + c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out.substr(0, std::string(c.outStart).size()), c.outStart);
        EXPECT_EQ(run.err, c.err);
    }
    const CommandRun help = runCommand(ref.sample.dir.path, kView + " --help");
    for (const char* word :
         {"--vrt", "-C DIR", "rivers.png", "basins.png", "terrain.png", "clipArea.dat",
          "output/quicklook/arcgis", "--vector", "rivers.gpkg", "--min-cells"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

TEST(FrontDoor, ViewHandsVectorToItsGisBuildOrSaysWhatIsMissing) {
    // Alone in a folder, without topoprep-view-gis beside it.
    TempDir dir;
    // Copying the program alone guarantees that no topoprep-view-gis lies beside it, whatever the
    // build directory contains.
    fs::copy_file(TOPOPREP_VIEW_BINARY, dir.path / "topoprep-view");
    const CommandRun alone = runCommand(dir.path, "./topoprep-view --vector");
    EXPECT_EQ(alone.status, 2);
    EXPECT_EQ(alone.out, "");
    // Only the first line is compared; without a newline, find gives npos and the whole text is
    // taken.
    EXPECT_EQ(alone.err.substr(0, alone.err.find('\n')),
              "topoprep-view: --vector needs topoprep-view-gis (topoprep-view built with GDAL) "
              "beside topoprep-view.");
    // The pictures alone never load GDAL: its libraries are not among the program's.
    const CommandRun libraries = runCommand(dir.path, "ldd ./topoprep-view");
    // ldd can be missing or refuse a static program; then there is no list to check and this part
    // is passed over.
    if (libraries.status == 0) {
        EXPECT_EQ(libraries.out.find("libgdal"), std::string::npos);
    }
}

// The keywords are changed but not their values, and one is in capitals while the warning prints
// it in lower case, so they are matched without regard to case. The values are still used as
// corners, so the outputs must equal the reference's.
TEST(FrontDoor, CentreKeywordsWarnAndTheRunGoesOn) {
    const Reference& ref = reference();
    SampleWork sample;
    ASSERT_EQ(runCommand(sample.work(),
                         "sed -i '3s/xllcorner/XLLCENTER/; 4s/yllcorner/yllcenter/' "
                         "input/n35e135_elv.asc")
                  .status,
              0);
    const CommandRun run = runCommand(sample.work(), kTool);
    EXPECT_EQ(run.status, 0);
    const std::string warning =
        "  Warning: the tile's header gives xllcenter and yllcenter; the value is used as the "
        "corner, so the study area is placed half a cell off.\n";
    // The expected transcript is the reference's with the warning put in just before the heading
    // of stage 2, so both the text and the place of the warning are checked, and nothing else may
    // differ.
    const std::size_t at = ref.transcript.find("2) Reading topography data.");
    EXPECT_EQ(run.out, ref.transcript.substr(0, at) + warning + ref.transcript.substr(at));
    EXPECT_EQ(outputsOf(sample.work()), ref.outputs);
}

}  // namespace
}  // namespace topoprep::testing
