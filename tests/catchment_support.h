// What the whole-run tests of topoprep-catchment share: the built command, a scratch copy
// of the sample tile, and the files of a folder.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace topoprep::testing {

inline const fs::path kSampleDir = fs::path(TOPOPREP_SOURCE_DIR) / "examples" / "sample";

inline const fs::path kBatchDir = fs::path(TOPOPREP_SOURCE_DIR) / "examples" / "batch";

// The batch example's own files (not what a run of it may have left in the source tree).
inline void copyBatchExample(const fs::path& to) {
    fs::create_directories(to);
    for (const char* file : {"Snakefile", "gauges.csv", ".gitignore"})
        fs::copy_file(kBatchDir / file, to / file);
    fs::copy(kBatchDir / "profiles", to / "profiles", fs::copy_options::recursive);
}

inline const std::string kLocalSlurm =
    "'" + (fs::path(TOPOPREP_SOURCE_DIR) / "tools" / "local-slurm").string() + "'";

// A one-node Slurm cluster (tools/local-slurm) for a test's life: stopped however the test
// ends. One at a time on this machine (they share their ports and the node's name): a test
// waits for another's cluster to stop.
struct LocalSlurm {
    explicit LocalSlurm(const fs::path& where) : dir(where) {
        lock = ::open("/tmp/topoprep-test-local-slurm.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock >= 0) ::flock(lock, LOCK_EX);
        started = runCommand(dir.parent_path(), kLocalSlurm + " start '" + dir.string() + "'");
    }
    ~LocalSlurm() {
        runCommand(dir.parent_path(), kLocalSlurm + " stop '" + dir.string() + "'");
        if (lock >= 0) ::close(lock);
    }
    int lock = -1;
    LocalSlurm(const LocalSlurm&) = delete;
    LocalSlurm& operator=(const LocalSlurm&) = delete;
    fs::path dir;
    CommandRun started;
};

// The rows of a CSV text, fields unquoted.
inline std::vector<std::vector<std::string>> csvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : linesOf(text)) {
        rows.emplace_back();
        std::string field;
        bool quoted = false;
        for (char c : line) {
            if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                rows.back().push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        rows.back().push_back(field);
    }
    return rows;
}

inline std::string catchmentCommand(const std::string& args) {
    return std::string("'") + TOPOPREP_CATCHMENT_BINARY + "' " + args;
}

inline std::string demCommand(const std::string& args) {
    return "'" + (fs::path(TOPOPREP_CATCHMENT_BINARY).parent_path() / "topoprep-dem").string() +
           "' " + args;
}

inline bool haveGdalTools() {
    return std::system(
               "command -v gdal_translate >/dev/null && command -v gdalbuildvrt >/dev/null") == 0;
}

// Every file under `dir`, relative path to content; folders end in '/'.
inline std::map<std::string, std::string> filesUnder(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).string()] = readFile(entry.path());
        else if (entry.is_directory())
            files[fs::relative(entry.path(), dir).string() + "/"] = "";
    }
    return files;
}

// A working directory with a copy of the sample tile in input/.
struct SampleCopy {
    SampleCopy() { fs::copy(kSampleDir / "input", dir.path / "input"); }
    fs::path at(const std::string& relative) const { return dir.path / relative; }
    TempDir dir;
};

}  // namespace topoprep::testing
