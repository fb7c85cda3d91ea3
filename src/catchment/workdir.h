// The working directory of one gauge, held from its first check to its last file: locked
// against a second run, checked before anything is written or deleted (no symbolic link
// where the command writes or deletes, no input among its files, empty or this command's
// own unless forced), then filled with files staged under temporary names and put in place
// together, catchment.json last as the mark of a finished preparation. A failure at any
// point leaves the earlier content, and removes what the run made.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "output/input_files.h"
#include "output/owned_folder.h"
#include "output/run_files.h"

namespace topoprep::catchment {

// The files the command writes, relative to the working directory; catchment.json last.
const std::vector<std::string>& writtenFiles();

// Fails when the file `name` of `folder` is one of `inputs`: "WORKDIR W holds LABEL as
// RELATIVE: choose another WORKDIR.".
bool refuseInput(const OwnedFolder& folder, const std::string& name, const std::string& workdir,
                 const std::string& relative, const std::vector<InputFile>& inputs,
                 std::string& error);

// What a working directory held when the run began.
enum class WorkdirContent {
    empty,       // new, or nothing in it
    complete,    // a finished preparation (catchment.json)
    incomplete,  // only this command's files, without catchment.json: a run that did not end
    foreign,     // other files too
};

// Why a working directory was refused, when a batch must tell.
enum class WorkdirRefusal { none, notEmpty, differs, busy, other };

struct Workdir {
    std::string path;
    OwnedFolder root;
    std::vector<std::string> createdFolders;  // WORKDIR and parents made for it
    bool rootMade = false;                    // WORKDIR made inside its parent's folder
    int parentFd = -1;
    std::string nameInParent;
    WorkdirContent content = WorkdirContent::empty;
    // The folders files are staged in, and which of them this run made.
    OwnedFolder input, output, arcgis;
    bool inputMade = false, outputMade = false, arcgisMade = false;
    std::deque<StagedFile> staged;  // in writtenFiles() order
};

// Opens WORKDIR, making it with its parents (a link to a folder is followed: it is the
// user's choice of place), and locks it. With `parent` the folder is `name` inside it, reached
// without following a link (a batch's gauge folder).
bool openWorkdir(Workdir& dir, const std::string& path, const OwnedFolder* parent,
                 const std::string& name, std::string& error, WorkdirRefusal& refusal);

// Checks what WORKDIR holds: refuses links where the command writes or deletes, a file
// the command would write or delete that is one of `inputs`, and (unless `force`) a
// directory that holds files not its own. A finished preparation passes: whether it may be
// replaced is known once the new files are made (matchesEarlier).
bool checkWorkdir(Workdir& dir, bool force, const std::vector<InputFile>& inputs,
                  std::string& error, WorkdirRefusal& refusal);

// Stages the next file of writtenFiles(), making its folder when missing; the writer of the
// returned file takes the content, then finishStaged() completes it.
StagedFile* stageNext(Workdir& dir, std::string& error);
// The same for a file another library writes at `path`; StagedFile::finishByPath then
// completes it.
StagedFile* stageNextByPath(Workdir& dir, std::string& path, std::string& error);
bool finishStaged(StagedFile& file, std::string& error);

// Once every file is staged and finished: whether WORKDIR holds a finished preparation of
// the very same files, byte for byte.
bool matchesEarlier(const Workdir& dir);

// Once every file is staged and finished: deletes the earlier catchment.json and the run
// outputs (only now, so that a failure before leaves the earlier run whole), renames the
// staged files into place and catchment.json last.
bool putInPlace(Workdir& dir, std::string& error);

// After a failure: removes the staged files and the folders the run made that are empty.
void abandonWorkdir(Workdir& dir);

}  // namespace topoprep::catchment
