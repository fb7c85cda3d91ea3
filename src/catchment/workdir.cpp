#include "catchment/workdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "output/number_format.h"
#include "output/run_files.h"

namespace topoprep::catchment {

namespace fs = std::filesystem;

const std::vector<std::string>& writtenFiles() {
    static const std::vector<std::string> files = {
        "input/n35e135_elv.asc", "input/n35e135_dir.asc", "input/n35e135_upa.asc",
        "input/n35e135_upg.asc", "clipArea.dat",          "catchment.asc",
        "input/n35e135_elv.prj", "input/n35e135_dir.prj", "input/n35e135_upa.prj",
        "input/n35e135_upg.prj", "catchment.prj",         "catchment.gpkg",
        "catchment.geojson",     "catchment.json"};
    return files;
}

bool refuseInput(const OwnedFolder& folder, const std::string& name, const std::string& workdir,
                 const std::string& relative, const std::vector<InputFile>& inputs,
                 std::string& error) {
    const InputFile* input = inputAt(folder, name, inputs);
    if (input == nullptr) return true;
    error = "WORKDIR " + workdir + " holds " + input->label + " as " + relative +
            ": choose another WORKDIR.";
    return false;
}

namespace {

// The folders the command writes into or clears, parents before their children.
const char* const kFolders[] = {"input", "output", "output/arcgis", "output/quicklook",
                                "output/quicklook/arcgis"};

// The folders of a working directory that exist, each reached from its parent without a
// link, by their path relative to WORKDIR ("" for WORKDIR itself).
struct FolderTree {
    std::map<std::string, OwnedFolder> folders;
    const OwnedFolder* find(const std::string& relative) const {
        const auto it = folders.find(relative);
        return it == folders.end() || !it->second.isOpen() ? nullptr : &it->second;
    }
};

bool openTree(const Workdir& dir, FolderTree& tree, std::string& error) {
    OwnedFolder& root = tree.folders[""];
    root.path = dir.root.path;
    root.fd = ::dup(dir.root.fd);
    for (const char* relative : kFolders) {
        const fs::path path(relative);
        const OwnedFolder* parent = tree.find(path.parent_path().string());
        if (parent == nullptr) continue;
        OwnedFolder child;
        bool made = false;
        if (!openSubfolder(*parent, path.filename().string(), false, child, made, error))
            return false;
        tree.folders[relative] = std::move(child);
    }
    return true;
}

// Splits "output/arcgis/cutDem.asc" into its folder and name.
std::pair<std::string, std::string> splitPath(const std::string& relative) {
    const fs::path path(relative);
    return {path.parent_path().string(), path.filename().string()};
}

// The names in WORKDIR itself that this command writes (or stages) there.
bool isOwnTopName(const std::string& name) {
    if (name == "input" || name == "output") return true;
    for (const std::string& relative : writtenFiles()) {
        if (relative.find('/') != std::string::npos) continue;
        if (name == relative || name == temporaryName(relative) || name == journalName(relative))
            return true;
    }
    return false;
}

WorkdirContent contentOf(const std::vector<std::string>& names) {
    if (names.empty()) return WorkdirContent::empty;
    const auto has = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (has("catchment.json")) return WorkdirContent::complete;
    // Only this command writes catchment.asc: with it, or with the temporary files of a run
    // cut short, the rest is ours too (a topoprep run of the user's own has neither).
    const bool ours = has("catchment.asc") || has(temporaryName("catchment.asc")) ||
                      has(temporaryName("catchment.json"));
    if (ours && std::all_of(names.begin(), names.end(), isOwnTopName))
        return WorkdirContent::incomplete;
    return WorkdirContent::foreign;
}

}  // namespace

bool openWorkdir(Workdir& dir, const std::string& path, const OwnedFolder* parent,
                 const std::string& name, std::string& error, WorkdirRefusal& refusal) {
    refusal = WorkdirRefusal::other;
    dir.path = path;
    if (parent != nullptr) {
        bool made = false;
        if (!openSubfolder(*parent, name, true, dir.root, made, error)) return false;
        dir.rootMade = made;
        dir.parentFd = parent->fd;
        dir.nameInParent = name;
        dir.root.path = path;
    } else if (!openNamedFolder(path, true, dir.root, dir.createdFolders, error)) {
        return false;
    }
    if (!holdFolder(dir.root, path, error)) {
        refusal = WorkdirRefusal::busy;
        // The folder is the other run's now, even were it made here: nothing is removed.
        dir.createdFolders.clear();
        dir.rootMade = false;
        return false;
    }
    refusal = WorkdirRefusal::none;
    return true;
}

bool checkWorkdir(Workdir& dir, bool force, const std::vector<InputFile>& inputs,
                  std::string& error, WorkdirRefusal& refusal) {
    refusal = WorkdirRefusal::other;
    FolderTree tree;
    if (!openTree(dir, tree, error)) return false;
    std::vector<std::string> touched = writtenFiles();
    touched.insert(touched.end(), runOutputFiles().begin(), runOutputFiles().end());
    for (const std::string& relative : writtenFiles()) {
        const auto [folder, name] = splitPath(relative);
        touched.push_back((fs::path(folder) / temporaryName(name)).string());
    }
    for (const std::string& relative : touched) {
        const auto [folderPath, name] = splitPath(relative);
        const OwnedFolder* folder = tree.find(folderPath);
        if (folder == nullptr) continue;
        if (!refuseLink(*folder, name, error) ||
            !refuseInput(*folder, name, dir.path, relative, inputs, error))
            return false;
    }
    std::vector<std::string> names;
    if (!listEntries(dir.root, names, error)) return false;
    dir.content = contentOf(names);
    if (dir.content == WorkdirContent::foreign && !force) {
        refusal = WorkdirRefusal::notEmpty;
        error = dir.path + " is not empty (--force replaces the files this command writes).";
        return false;
    }
    refusal = WorkdirRefusal::none;
    return true;
}

namespace {

// The folder of the next file of writtenFiles(), made when missing, and the file's name.
OwnedFolder* nextFolder(Workdir& dir, std::string& name, std::string& error) {
    const auto [folder, file] = splitPath(writtenFiles().at(dir.staged.size()));
    name = file;
    OwnedFolder* target = &dir.root;
    if (folder == "input") {
        if (!dir.input.isOpen() &&
            !openSubfolder(dir.root, "input", true, dir.input, dir.inputMade, error))
            return nullptr;
        target = &dir.input;
    }
    // topoprep needs output/arcgis/: made with the first file, like input/.
    if (!dir.arcgis.isOpen()) {
        if (!openSubfolder(dir.root, "output", true, dir.output, dir.outputMade, error) ||
            !openSubfolder(dir.output, "arcgis", true, dir.arcgis, dir.arcgisMade, error))
            return nullptr;
    }
    return target;
}

}  // namespace

StagedFile* stageNext(Workdir& dir, std::string& error) {
    std::string name;
    OwnedFolder* target = nextFolder(dir, name, error);
    if (target == nullptr) return nullptr;
    StagedFile& file = dir.staged.emplace_back();
    if (!file.open(*target, name, error)) return nullptr;
    return &file;
}

StagedFile* stageNextByPath(Workdir& dir, std::string& path, std::string& error) {
    std::string name;
    OwnedFolder* target = nextFolder(dir, name, error);
    if (target == nullptr) return nullptr;
    StagedFile& file = dir.staged.emplace_back();
    path = file.openByPath(*target, name);
    return &file;
}

bool finishStaged(StagedFile& file, std::string& error) {
    return file.finish(error);
}

bool matchesEarlier(const Workdir& dir) {
    if (dir.content != WorkdirContent::complete || dir.staged.size() != writtenFiles().size())
        return false;
    // The GeoPackage too: its metadata carry a fixed date (vector_file), so the same layers
    // are the same bytes.
    return std::all_of(dir.staged.begin(), dir.staged.end(),
                       [](const StagedFile& file) { return file.matchesFinal(); });
}

bool putInPlace(Workdir& dir, std::string& error) {
    if (dir.content != WorkdirContent::empty) {
        // The earlier preparation stops being one first: were this cut short, the folder
        // would show as incomplete, never as finished with a mix of two runs.
        if (!removeOwnedFile(dir.root, "catchment.json", error)) return false;
        syncFolder(dir.root);
        FolderTree tree;
        if (!openTree(dir, tree, error)) return false;
        // With the temporary files a killed topoprep-view left beside them.
        for (const std::string& relative : runOutputFiles()) {
            const auto [folderPath, name] = splitPath(relative);
            const OwnedFolder* folder = tree.find(folderPath);
            if (folder == nullptr) continue;
            for (const std::string& file : {name, temporaryName(name), journalName(name)})
                if (!removeOwnedFile(*folder, file, error)) return false;
        }
        // Only once empty: anything else the user keeps there stays.
        if (const OwnedFolder* quicklook = tree.find("output/quicklook"))
            removeFolderIfEmpty(*quicklook, "arcgis");
        if (const OwnedFolder* output = tree.find("output"))
            removeFolderIfEmpty(*output, "quicklook");
    }
    for (std::size_t i = 0; i + 1 < dir.staged.size(); ++i)
        if (!dir.staged[i].commit(error)) return false;
    syncFolder(dir.input);
    syncFolder(dir.root);
    if (!dir.staged.back().commit(error)) return false;
    syncFolder(dir.root);
    return true;
}

void abandonWorkdir(Workdir& dir) {
    for (StagedFile& file : dir.staged)
        file.discard();
    if (dir.arcgisMade) removeFolderIfEmpty(dir.output, "arcgis");
    if (dir.outputMade) removeFolderIfEmpty(dir.root, "output");
    if (dir.inputMade) removeFolderIfEmpty(dir.root, "input");
    if (dir.rootMade && dir.parentFd >= 0)
        ::unlinkat(dir.parentFd, dir.nameInParent.c_str(), AT_REMOVEDIR);
    removeCreatedFolders(dir.createdFolders);
    dir.arcgisMade = dir.outputMade = dir.inputMade = dir.rootMade = false;
    dir.createdFolders.clear();
}

}  // namespace topoprep::catchment
