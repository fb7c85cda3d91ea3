/*
 * Names the files a run writes beside PREFIX, refuses a run that would overwrite something else,
 * swaps finished files in under a mark, and clears away tiles. outputNames comes first,
 * checkOutputs runs before any work, and putInPlace runs once every output is staged.
 * removeEarlierTiles belongs after the swap, since it deletes what the replaced result still
 * needed. The functions share no state beyond the OutputNames and the open folder passed to them,
 * and the clearing is best effort: it reports no errors.
 */
#include "dem/dem_outputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <span>

#include "raster/dataset_names.h"

namespace topoprep::dem {

namespace {

// "NAME_I_J.EXT" for one of `names`.
bool isTileName(std::string_view name, const char* extension, std::span<const char* const> names) {
    // The name is cut from both ends: "elv_3_4.tif" loses its extension, then "elv_", and the tag
    // "3_4" is split at its first underscore.
    if (!name.ends_with(extension)) return false;
    name.remove_suffix(std::string_view(extension).size());
    for (const std::string_view what : names) {
        // The underscore must follow at once, and a miss goes on to the next name:
        // "dirstats_1_2.tpt" starts with "dir", but an 's' follows, so it is matched later by
        // "dirstats".
        if (!name.starts_with(what) || name.size() <= what.size() || name[what.size()] != '_')
            continue;
        std::string_view tag = name.substr(what.size() + 1);
        const std::size_t under = tag.find('_');
        // Empty parts, as in "elv__4" or "elv_3_", are refused here because all_of is true for an
        // empty range.
        if (under == std::string_view::npos || under == 0 || under + 1 == tag.size()) continue;
        const auto digits = [](std::string_view part) {
            return std::all_of(part.begin(), part.end(),
                               [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        };
        // A further underscore stays in the second part and fails there: "1_2_3" splits into "1"
        // and "2_3".
        if (digits(tag.substr(0, under)) && digits(tag.substr(under + 1))) return true;
    }
    return false;
}

}  // namespace

OutputNames outputNames(const std::string& stem, bool tiled) {
    OutputNames names;
    for (const char* raster : kRasterNames) {
        names.own.push_back(stem + "_" + raster + (tiled ? ".vrt" : ".tif"));
        names.other.push_back(stem + "_" + raster + (tiled ? ".tif" : ".vrt"));
    }
    // The summary has the same name in both layouts, so it is in `own` alone, and it must stay
    // last: putInPlace deletes own.back() as the summary.
    names.own.push_back(stem + "_dem.json");
    names.unfinished = stem + rasters::kUnfinishedSuffix;
    return names;
}

bool checkOutputs(const OwnedFolder& folder, const std::string& folderPath,
                  const OutputNames& names, const std::vector<InputFile>& inputs, bool force,
                  bool& interrupted, Failure& failure) {
    std::string error;
    // An interrupted run's outputs are no finished result to keep.
    interrupted = entryKind(folder, names.unfinished) == EntryKind::file;
    std::vector<std::string> all = names.own;
    all.insert(all.end(), names.other.begin(), names.other.end());
    all.push_back(names.unfinished);
    // The other layout's names are checked too, because putInPlace deletes them. The tests for
    // links and inputs hold even with `force`; only the test for standing files is waived.
    for (const std::string& name : all) {
        const std::string shown = (std::filesystem::path(folderPath) / name).string();
        if (!refuseLink(folder, name, error)) return fail(failure, error);
        if (const InputFile* input = inputAt(folder, name, inputs))
            return fail(failure, shown + " is " + input->label +
                                     ", which the run reads: choose another PREFIX.");
        if (!force && !interrupted && name != names.unfinished &&
            entryKind(folder, name) != EntryKind::absent)
            return fail(failure, shown + " exists (--force replaces it).");
    }
    return true;
}

std::string replacedUnfinishedLine(const std::string& prefix) {
    return "  Replaced what an interrupted run left of " + prefix + " (" + prefix +
           rasters::kUnfinishedSuffix + ").\n";
}

bool putInPlace(const OwnedFolder& folder, const OutputNames& names,
                const std::vector<StagedFile*>& staged, Failure& failure) {
    std::string error, detail;
    // Until this mark is written nothing of the earlier run has been touched, so a failure here
    // leaves that run whole.
    if (!writeOwnedFile(folder, names.unfinished,
                        "topoprep-dem is putting the outputs of this PREFIX in place. If no run of "
                        "it is going on, one was interrupted: run it again (--force).\n",
                        error, &detail))
        return fail(failure, error, {"  " + detail});
    syncFolder(folder);
    // The summary first: without it (and with the mark) the rasters are of no finished run.
    if (!removeOwnedFile(folder, names.own.back(), error)) return fail(failure, error);
    for (const std::string& name : names.other)
        if (!removeOwnedFile(folder, name, error)) return fail(failure, error);
    syncFolder(folder);
    // The commits follow the order of `staged`, so the summary appears only when all the rasters
    // stand.
    for (StagedFile* file : staged)
        if (!file->commit(error)) return fail(failure, error);
    syncFolder(folder);
    // A return on an error above leaves the mark, and checkOutputs then lets the next run replace
    // the outputs without `force`.
    if (!removeOwnedFile(folder, names.unfinished, error)) return fail(failure, error);
    syncFolder(folder);
    return true;
}

// Sixteen lower-case hexadecimal digits; a folder with capitals or another length is not taken for
// a run's and is left alone.
bool isRunFolderName(std::string_view name) {
    return name.size() == 16 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool isTilesFile(std::string_view name, bool work) {
    // A temporary twin (".NAME.tmp") is the file's own.
    if (name.starts_with('.') && name.ends_with(".tmp")) {
        name.remove_prefix(1);
        name.remove_suffix(4);
    }
    if (isTileName(name, ".tif", kRasterNames)) return true;
    // Without `work`, a plan.json in a run's folder is not claimed and so keeps that folder from
    // being removed.
    if (!work) return false;
    return name == "plan.json" || name == "steps.tpt" || isTileName(name, ".tpt", kWorkFiles);
}

namespace {

// The subfolder `name` of `parent` and its entries; false when it is not there or not ours
// to clear (a link, a mount).
bool openListed(const OwnedFolder& parent, const std::string& name, OwnedFolder& folder,
                std::vector<std::string>& entries) {
    bool made = false;
    std::string error;
    return openSubfolder(parent, name, false, folder, made, error) && folder.isOpen() &&
           listEntries(folder, entries, error);
}

// Removes the tiles' files from the subfolder `name` of `parent`, and the subfolder when
// nothing else is left in it.
void clearFolder(const OwnedFolder& parent, const std::string& name, bool work) {
    OwnedFolder folder;
    std::vector<std::string> entries;
    std::string error;
    if (!openListed(parent, name, folder, entries)) return;
    for (const std::string& entry : entries)
        if (entryKind(folder, entry) == EntryKind::file && isTilesFile(entry, work))
            removeOwnedFile(folder, entry, error);
    // Lets go of the open folder before it is removed by name. Entries that were not ours, or
    // could not be deleted, keep it in place.
    folder = OwnedFolder{};
    removeFolderIfEmpty(parent, name);
}

}  // namespace

void removeEarlierTiles(const OwnedFolder& folder, const std::string& tilesName,
                        const std::string& keep) {
    OwnedFolder tiles;
    std::vector<std::string> entries;
    std::string error;
    if (!openListed(folder, tilesName, tiles, entries)) return;
    for (const std::string& entry : entries) {
        const EntryKind kind = entryKind(tiles, entry);
        // No entry equals an empty `keep`, so then every run's folder is cleared. With a `keep`,
        // the work folder stays as well.
        if (kind == EntryKind::folder && isRunFolderName(entry) && entry != keep)
            clearFolder(tiles, entry, false);
        else if (kind == EntryKind::folder && entry == "work" && keep.empty())
            clearFolder(tiles, entry, true);
        // The tiles of runs before they had folders of their own.
        else if (kind == EntryKind::file && isTilesFile(entry, false))
            removeOwnedFile(tiles, entry, error);
    }
    syncFolder(tiles);
    if (keep.empty()) {
        tiles = OwnedFolder{};
        removeFolderIfEmpty(folder, tilesName);
    }
}

void removeFailedRun(const OwnedFolder& folder, const std::string& tilesName, const std::string& id,
                     bool keepTiles) {
    OwnedFolder tiles;
    std::vector<std::string> entries;
    if (!openListed(folder, tilesName, tiles, entries)) return;
    clearFolder(tiles, "work", true);
    // The id is checked first, so an empty or malformed one never leads to a folder being cleared.
    if (!keepTiles && isRunFolderName(id)) clearFolder(tiles, id, false);
    tiles = OwnedFolder{};
    removeFolderIfEmpty(folder, tilesName);
}

}  // namespace topoprep::dem
