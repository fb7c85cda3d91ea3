// Files of ours in folders of ours, as topoprep-catchment and topoprep-view write them into
// users' directories: a folder is held by its descriptor and reached from its parent
// without following a symbolic link; a file is written under a temporary name beside its
// final one (".NAME.tmp"), synced, and renamed over the final name only when complete, so
// that a failure or a kill leaves the old content or nothing; a file is deleted relative to
// its folder, never through a link; and a folder that one run owns is locked with flock(2),
// which the kernel releases however the process ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "output/file_writer.h"

namespace topoprep {

struct OwnedFolder {
    OwnedFolder() = default;
    OwnedFolder(OwnedFolder&& other) noexcept;
    OwnedFolder& operator=(OwnedFolder&& other) noexcept;
    OwnedFolder(const OwnedFolder&) = delete;
    OwnedFolder& operator=(const OwnedFolder&) = delete;
    ~OwnedFolder();

    bool isOpen() const { return fd >= 0; }
    // How messages name an entry of the folder: "w/output" and "clipArea.dat" give
    // "w/output/clipArea.dat".
    std::string pathOf(std::string_view name) const;

    int fd = -1;
    std::string path;
};

// A folder the user names (a symbolic link to a folder is followed there: it is their
// choice of place). With `create` it is made with its parents; the folders made are added
// to `created`, outermost first, so that a failed run can remove them again.
bool openNamedFolder(const std::string& path, bool create, OwnedFolder& folder,
                     std::vector<std::string>& created, std::string& error);

// What stands at `name` in the folder, a link not followed.
enum class EntryKind { absent, file, folder, link, other };
EntryKind entryKind(const OwnedFolder& folder, const std::string& name);

// "PATH is a symbolic link; the command does not write or delete through links."
std::string linkRefusal(const std::string& path);

// "PATH is the mount point of another file system; the command does not write or delete
// across file systems."
std::string mountRefusal(const std::string& path);

// "PATH is a mount point (a bind mount); the command does not write or delete across mount
// points."
std::string bindMountRefusal(const std::string& path);

// Whether the folder open at `folder` is the root of a mount, or on another mount than its
// parent open at `parent`: a bind mount shows its parent's device and is caught here alone.
bool isMountPoint(int folder, int parent);

// The subfolder `name` without following a link: a link there is refused (linkRefusal),
// so is a folder on another file system than its parent (mountRefusal) or another mount of
// the same one (bindMountRefusal: a mount point counts as a link), and anything but a folder. When
// it does not exist, it is made with `create` (and `made` set), or else `child` stays closed and
// the call succeeds.
bool openSubfolder(const OwnedFolder& parent, const std::string& name, bool create,
                   OwnedFolder& child, bool& made, std::string& error);

// The names in the folder, "." and ".." left out; "PATH: its list of files cannot be read
// (...)." when the system refuses.
bool listEntries(const OwnedFolder& folder, std::vector<std::string>& names, std::string& error);

// Fails with linkRefusal when `name` in the folder is a symbolic link.
bool refuseLink(const OwnedFolder& folder, const std::string& name, std::string& error);

// Deletes the file `name` (a link itself, were one there, not its target); a missing file
// is no failure.
bool removeOwnedFile(const OwnedFolder& folder, const std::string& name, std::string& error);
// Removes the subfolder `name` if it is empty; anything else leaves it.
void removeFolderIfEmpty(const OwnedFolder& folder, const std::string& name);
// Removes the folders a run created (openNamedFolder's list), innermost first, each only
// when empty.
void removeCreatedFolders(const std::vector<std::string>& created);
// Writes the folder's entries to disk (after renames that must survive a crash).
void syncFolder(const OwnedFolder& folder);
// Writes everything of the folder's file system to disk at once: for many files written
// without `durable`, before the file that says they are complete.
void syncFileSystem(const OwnedFolder& folder);

// The temporary twin of a file's name, and the journal SQLite keeps beside it while a
// library writes a GeoPackage there.
std::string temporaryName(const std::string& name);
std::string journalName(const std::string& name);

// One file on its way into place; dropped unfinished, its temporary file goes too.
struct StagedFile {
    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile() { discard(); }

    // Creates the temporary file (one left by a killed run is replaced) for writing:
    // "PATH cannot be created." naming the final path.
    bool open(const OwnedFolder& folder, const std::string& name, std::string& error);
    // Writes what is buffered, syncs and closes: "PATH cannot be written.". `detail` (when
    // given) gets the system's reason.
    bool finish(std::string& error, std::string* detail = nullptr);
    // Renames the finished file over its final name.
    bool commit(std::string& error);
    // Whether the finished file holds byte for byte what its final name holds already (a
    // regular file, not a link).
    bool matchesFinal() const;
    // Removes the temporary file of an unfinished or uncommitted file.
    void discard();

    // For a file another library writes by path: clears a stale temporary file and gives
    // the path to write it at (through the folder's descriptor where the system offers it,
    // so that the folder cannot be swapped for a link meanwhile).
    std::string openByPath(const OwnedFolder& folder, const std::string& name);
    // Once that library has closed it: syncs it; "PATH cannot be written." on failure.
    bool finishByPath(std::string& error, std::string* detail = nullptr);

    FileWriter writer;
    int folderFd = -1;
    // Whether finish syncs the file to disk. A file that only hands work on to a later step
    // of the same workflow, which checks what it reads, may skip it: a kill leaves the old
    // file or the new one whole either way, and only a crash of the system could leave it
    // short, which its reader refuses.
    bool durable = true;

private:
    void clearTemporary(const OwnedFolder& folder, const std::string& name);
    // The end of a finish: `failure` (an errno, or 0) or the tests' planned fault.
    bool finished(int failure, std::string& error, std::string* detail);

public:
    std::string finalPath;  // as messages name it
    std::string name;
    bool pending = false;  // a temporary file exists
};

// A whole file from one text, staged and committed; `detail` (when given) gets the file and
// the system's reason of a failed write.
bool writeOwnedFile(const OwnedFolder& folder, const std::string& name, std::string_view text,
                    std::string& error, std::string* detail = nullptr);

// Reads the regular file `name` of the folder, not through a link and at most `limit`
// bytes; false when it cannot be read or is larger.
bool readOwnedFile(const OwnedFolder& folder, const std::string& name, std::size_t limit,
                   std::string& text);

// Locks the folder for this process until its descriptor closes. `busy` tells that another
// process holds it, and `holder` is that process's id when the system shows it (else 0).
// A file system that cannot lock (some network file systems) counts as locked.
bool lockFolder(const OwnedFolder& folder, bool& busy, long& holder);

// The lock every program of the tool set takes on the folder it works in (topoprep and
// topoprep-view on their working directory, topoprep-catchment on WORKDIR and each gauge's
// folder), so that no two of them ever work in one folder at once. When another holds it:
// "WHAT is in use by another run (PROGRAM, process N): try again when it has ended.",
// with `what` naming the folder.
bool holdFolder(const OwnedFolder& folder, const std::string& what, std::string& error);

}  // namespace topoprep
