#include "catchment/workdir.h"

#include <filesystem>
#include <system_error>

#include "output/run_files.h"

namespace topoprep::catchment {

namespace fs = std::filesystem;

const std::vector<std::string>& writtenFiles() {
    static const std::vector<std::string> files = {"input/n35e135_elv.asc", "input/n35e135_dir.asc",
                                                   "input/n35e135_upa.asc", "input/n35e135_upg.asc",
                                                   "clipArea.dat",          "catchment.asc",
                                                   "catchment.json"};
    return files;
}

const std::vector<std::string>& runOutputFiles() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> list;
        for (const RunFile& grid : runAsciiGrids())
            list.push_back(grid.path);
        for (const RunFile& raster : runBinaryRasters())
            list.push_back(raster.path);
        list.push_back("output/riverNumList.dat");
        for (const char* name : {"rivers.png", "basins.png", "terrain.png"})
            list.push_back(std::string("output/quicklook/") + name);
        for (const RunFile& raster : runBinaryRasters())
            list.push_back(std::string("output/quicklook/") + raster.name + ".vrt");
        for (const RunFile& grid : runAsciiGrids())
            list.push_back(std::string("output/quicklook/arcgis/") + grid.name + ".vrt");
        return list;
    }();
    return files;
}

bool checkWorkdir(const std::string& workdir, bool force, const std::vector<std::string>& inputs,
                  std::string& error, bool* notEmpty) {
    std::error_code ec;
    const fs::path dir(workdir);
    const fs::file_status status = fs::status(dir, ec);
    if (!fs::exists(status)) return true;
    if (!fs::is_directory(status)) {
        error = workdir + " exists and is not a directory.";
        return false;
    }
    const bool empty = fs::is_empty(dir, ec);
    if (ec) {
        error = workdir + ": cannot be read (" + ec.message() + ").";
        return false;
    }
    if (!empty && !force) {
        error = workdir + " is not empty (--force replaces the files this command writes).";
        if (notEmpty != nullptr) *notEmpty = true;
        return false;
    }
    std::vector<std::string> touched = writtenFiles();
    touched.insert(touched.end(), runOutputFiles().begin(), runOutputFiles().end());
    for (const std::string& relative : touched) {
        const fs::path file = dir / relative;
        for (const std::string& input : inputs) {
            if (fs::exists(file, ec) && fs::equivalent(file, input, ec)) {
                error = "WORKDIR " + workdir + " holds the input raster " + input + " as " +
                        relative + ": choose another WORKDIR.";
                return false;
            }
        }
    }
    return true;
}

bool prepareWorkdir(const std::string& workdir, bool force, std::string& error) {
    const fs::path dir(workdir);
    std::error_code ec;
    if (force) {
        for (const std::string& relative : runOutputFiles()) {
            fs::remove(dir / relative, ec);
            if (ec) {
                error = (dir / relative).string() + " cannot be deleted (" + ec.message() + ").";
                return false;
            }
        }
        // Only once empty: anything else the user keeps there stays.
        for (const char* folder : {"output/quicklook/arcgis", "output/quicklook"}) {
            if (fs::is_directory(dir / folder, ec) && fs::is_empty(dir / folder, ec))
                fs::remove(dir / folder, ec);
        }
    }
    for (const char* folder : {"input", "output/arcgis"}) {
        fs::create_directories(dir / folder, ec);
        if (ec) {
            error = (dir / folder).string() + " cannot be created (" + ec.message() + ").";
            return false;
        }
    }
    return true;
}

void removeWrittenFiles(const std::string& workdir) {
    std::error_code ec;
    for (const std::string& relative : writtenFiles())
        fs::remove(fs::path(workdir) / relative, ec);
}

}  // namespace topoprep::catchment
