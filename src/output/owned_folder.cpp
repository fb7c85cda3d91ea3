/*
 * Writes, replaces, locks and deletes files below a folder through an open folder descriptor and a
 * bare entry name. openNamedFolder opens the top folder by its path, and openSubfolder goes down
 * from there one level at a time. A StagedFile goes through open, writer, finish and commit, or
 * through openByPath, finishByPath and commit for a file another library writes; matchesFinal
 * belongs between finishing and commit. It keeps the folder's descriptor number without owning it,
 * so the OwnedFolder must stay open until commit or discard. holdFolder words the refusal around
 * lockFolder, and reads /proc only to name the holder.
 */
#include "output/owned_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>

#include "input/tokenizer.h"
#include "input/whole_file.h"

namespace topoprep {

namespace fs = std::filesystem;

namespace {

std::string reasonOf(int error) {
    return std::strerror(error);
}

// The tests' way to make a chosen step fail or the process die there, deterministically:
// TOPOPREP_TEST_FAULT=write:N makes the N-th file finished in this process fail as a full
// disk would, kill:N ends the process with SIGKILL just before the N-th rename.
struct Fault {
    char kind = 0;
    long at = 0;
};

// Parsed once, at the first call; later changes of the environment have no effect. "write:3" gives
// kind 'w' and at 3. A text without a colon or with another word leaves kind 0, which matches no
// caller.
Fault plannedFault() {
    static const Fault fault = [] {
        Fault f;
        const char* text = std::getenv("TOPOPREP_TEST_FAULT");
        if (text == nullptr) return f;
        const std::string plan = text;
        const std::size_t colon = plan.find(':');
        if (colon == std::string::npos) return f;
        f.kind = plan.substr(0, colon) == "write" ? 'w' : plan.substr(0, colon) == "kill" ? 'k' : 0;
        f.at = std::strtol(plan.c_str() + colon + 1, nullptr, 10);
        return f;
    }();
    return fault;
}

// The counter moves only while a fault of this kind is planned, and before the comparison, so N
// counts from 1 and the fault comes once: with write:2 the calls return false, true, false.
bool faultDue(char kind, long& counter) {
    const Fault fault = plannedFault();
    if (fault.kind != kind) return false;
    return ++counter == fault.at;
}

// Shared by all StagedFiles of the process, so N counts across files and folders.
long finishedFiles = 0;
long renamedFiles = 0;

}  // namespace

OwnedFolder::OwnedFolder(OwnedFolder&& other) noexcept
    : fd(std::exchange(other.fd, -1)), path(std::move(other.path)) {}

// Assigning an empty OwnedFolder closes the descriptor held so far; openSubfolder drops a refused
// child that way. The source is left at -1, so its destructor cannot close the descriptor a second
// time.
OwnedFolder& OwnedFolder::operator=(OwnedFolder&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
        path = std::move(other.path);
    }
    return *this;
}

OwnedFolder::~OwnedFolder() {
    if (fd >= 0) ::close(fd);
}

std::string OwnedFolder::pathOf(std::string_view name) const {
    return (fs::path(path) / name).string();
}

bool openNamedFolder(const std::string& path, bool create, OwnedFolder& folder,
                     std::vector<std::string>& created, std::string& error) {
    folder = OwnedFolder{};
    folder.path = path;
    struct stat info {};
    // stat follows links, so a link to a folder passes. Something else at the path is refused
    // here, before any parent folder is made.
    if (::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        error = path + " exists and is not a directory.";
        return false;
    }
    if (create) {
        // Each missing folder from the outermost in, so that the list says what was made.
        fs::path sofar;
        for (const fs::path& part : fs::path(path)) {
            sofar /= part;
            // These parts name nothing to make, but they are already joined to `sofar`. "w/out/"
            // has the parts "w", "out" and an empty one, so mkdir is tried for "w" and "w/out"
            // only.
            if (part.empty() || part == "/" || part == "." || part == "..") continue;
            if (::mkdir(sofar.c_str(), 0777) == 0) {
                // A folder that was there before gives EEXIST and stays off the list, so
                // removeCreatedFolders never touches it.
                created.push_back(sofar.string());
            } else if (errno != EEXIST) {
                error = path + " cannot be created (" + reasonOf(errno) + ").";
                return false;
            }
        }
    }
    // O_CLOEXEC matters for the lock too: a program started by this process would otherwise
    // inherit the descriptor and keep the flock alive after this process has ended.
    folder.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd >= 0) return true;
    error = errno == ENOTDIR ? path + " exists and is not a directory."
                             : path + " cannot be opened (" + reasonOf(errno) + ").";
    return false;
}

EntryKind entryKind(const OwnedFolder& folder, const std::string& name) {
    struct stat info {};
    // An entry that cannot be examined for another reason than ENOENT is reported as `other`, so
    // that it is never taken for absent.
    if (::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? EntryKind::absent : EntryKind::other;
    if (S_ISLNK(info.st_mode)) return EntryKind::link;
    if (S_ISDIR(info.st_mode)) return EntryKind::folder;
    if (S_ISREG(info.st_mode)) return EntryKind::file;
    return EntryKind::other;
}

std::string linkRefusal(const std::string& path) {
    return path + " is a symbolic link; the command does not write or delete through links.";
}

std::string mountRefusal(const std::string& path) {
    return path +
           " is the mount point of another file system; the command does not write or delete "
           "across file systems.";
}

std::string bindMountRefusal(const std::string& path) {
    return path +
           " is a mount point (a bind mount); the command does not write or delete across "
           "mount points.";
}

// Asks first whether the folder is itself a mount root, then compares the mount ids of the two
// folders. False also covers the case where the system gives no answer.
bool isMountPoint(int folder, int parent) {
#ifdef STATX_MNT_ID
    struct statx inner {
    }, outer{};
    // The empty name with AT_EMPTY_PATH asks about the open descriptor itself, so no name is
    // looked up a second time.
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_MNT_ID, &inner) != 0) return false;
    // The attribute counts only if the mask says it is reported; the mount ids below likewise need
    // their bit in stx_mask.
    if ((inner.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (inner.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        return true;
    return (inner.stx_mask & STATX_MNT_ID) != 0 &&
           ::statx(parent, "", AT_EMPTY_PATH, STATX_MNT_ID, &outer) == 0 &&
           (outer.stx_mask & STATX_MNT_ID) != 0 && inner.stx_mnt_id != outer.stx_mnt_id;
#else
    (void)folder;
    (void)parent;
    return false;
#endif
}

bool openSubfolder(const OwnedFolder& parent, const std::string& name, bool create,
                   OwnedFolder& child, bool& made, std::string& error) {
    child = OwnedFolder{};
    child.path = parent.pathOf(name);
    made = false;
    if (create) {
        // EEXIST is accepted whatever stands there; the open below sorts out links, files and
        // mount points. `made` records this step alone and stays true if that open fails or is
        // refused.
        if (::mkdirat(parent.fd, name.c_str(), 0777) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            error = child.path + " cannot be created (" + reasonOf(errno) + ").";
            return false;
        }
    }
    child.fd = ::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child.fd >= 0) {
        // A file system mounted there is another place, as a link would lead to: a file
        // deleted or replaced there is not in the folder the user named. So is a bind mount
        // of a folder of the same file system, which shows the same device: the kernel tells
        // it by the mount the folder belongs to.
        struct stat inner {
        }, outer{};
        if (::fstat(child.fd, &inner) == 0 && ::fstat(parent.fd, &outer) == 0 &&
            inner.st_dev != outer.st_dev) {
            error = mountRefusal(child.path);
            child = OwnedFolder{};
            return false;
        }
        if (isMountPoint(child.fd, parent.fd)) {
            error = bindMountRefusal(child.path);
            child = OwnedFolder{};
            return false;
        }
        return true;
    }
    // Kept before entryKind makes a system call of its own, which can overwrite errno.
    const int failure = errno;
    if (failure == ENOENT && !create) return true;
    // The open has failed already; the kind only chooses the message. A folder without read
    // permission reaches the default case and is reported with the saved reason.
    switch (entryKind(parent, name)) {
        case EntryKind::link:
            error = linkRefusal(child.path);
            break;
        case EntryKind::file:
        case EntryKind::other:
            error = child.path + " exists and is not a directory.";
            break;
        default:
            error = child.path + " cannot be opened (" + reasonOf(failure) + ").";
    }
    return false;
}

bool listEntries(const OwnedFolder& folder, std::vector<std::string>& names, std::string& error) {
    // closedir also closes the descriptor given to fdopendir, so the stream gets a duplicate and
    // the folder stays open. The duplicate shares the read position, hence the rewind: without it
    // a second listing would start where the first one ended.
    const int fd = ::dup(folder.fd);
    DIR* stream = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (stream == nullptr) {
        if (fd >= 0) ::close(fd);
        error = folder.path + ": its list of files cannot be read (" + std::strerror(errno) + ").";
        return false;
    }
    ::rewinddir(stream);
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(stream);
    return true;
}

bool refuseLink(const OwnedFolder& folder, const std::string& name, std::string& error) {
    if (entryKind(folder, name) != EntryKind::link) return true;
    error = linkRefusal(folder.pathOf(name));
    return false;
}

bool removeOwnedFile(const OwnedFolder& folder, const std::string& name, std::string& error) {
    // With flag 0 unlinkat removes no folders, so a folder of this name ends in the error message.
    if (::unlinkat(folder.fd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    error = folder.pathOf(name) + " cannot be deleted (" + reasonOf(errno) + ").";
    return false;
}

void removeFolderIfEmpty(const OwnedFolder& folder, const std::string& name) {
    ::unlinkat(folder.fd, name.c_str(), AT_REMOVEDIR);
}

void removeCreatedFolders(const std::vector<std::string>& created) {
    // From the back, because "w" is not empty until "w/out" is gone. rmdir refuses a folder with
    // anything in it, so content put there meanwhile survives.
    for (auto it = created.rbegin(); it != created.rend(); ++it)
        ::rmdir(it->c_str());
}

void syncFolder(const OwnedFolder& folder) {
    if (folder.fd >= 0) ::fsync(folder.fd);
}

void syncFileSystem(const OwnedFolder& folder) {
#ifdef __linux__
    // syncfs limits the work to one file system; when it is unavailable or fails, sync writes out
    // all of them.
    if (folder.fd >= 0 && ::syncfs(folder.fd) == 0) return;
#endif
    (void)folder;
    ::sync();
}

// "a.dat" gives ".a.dat.tmp", and its journal is ".a.dat.tmp-journal". Being in the same folder as
// the final name, the file can be renamed into place in one atomic step.
std::string temporaryName(const std::string& name) {
    return "." + name + ".tmp";
}

std::string journalName(const std::string& name) {
    return temporaryName(name) + "-journal";
}

void StagedFile::clearTemporary(const OwnedFolder& folder, const std::string& fileName) {
    folderFd = folder.fd;
    name = fileName;
    finalPath = folder.pathOf(fileName);
    // Twins left by a killed run (or a link planted there) go first: the new file is made
    // fresh, never opened through a link.
    ::unlinkat(folderFd, temporaryName(name).c_str(), 0);
    ::unlinkat(folderFd, journalName(name).c_str(), 0);
}

bool StagedFile::open(const OwnedFolder& folder, const std::string& fileName, std::string& error) {
    clearTemporary(folder, fileName);
    // O_EXCL makes the call fail if anything, even a link, has appeared at the name since it was
    // cleared.
    const int fd = ::openat(folderFd, temporaryName(name).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 || !writer.adopt(fd, finalPath)) {
        error = finalPath + " cannot be created.";
        return false;
    }
    pending = true;
    return true;
}

// Both ways of finishing end here. Only a finish without a real failure counts towards the planned
// fault, which then passes for a full disk.
bool StagedFile::finished(int failure, std::string& error, std::string* detail) {
    if (failure == 0 && faultDue('w', finishedFiles)) failure = ENOSPC;
    if (failure == 0) return true;
    error = finalPath + " cannot be written.";
    if (detail != nullptr) *detail = finalPath + ": " + reasonOf(failure);
    return false;
}

bool StagedFile::finish(std::string& error, std::string* detail) {
    // Cleared so that a value left by an earlier call is not taken for the reason of this failure;
    // if close sets none, EIO stands in.
    errno = 0;
    if (writer.close(durable)) return finished(0, error, detail);
    // The writer's own words name the file and the system's reason.
    const bool ok = finished(errno != 0 ? errno : EIO, error, detail);
    if (detail != nullptr && !writer.failure().empty()) *detail = writer.failure();
    return ok;
}

std::string StagedFile::openByPath(const OwnedFolder& folder, const std::string& fileName) {
    clearTemporary(folder, fileName);
    // Set before the library has created anything, so that discard also removes a half-written
    // file and its journal; unlinking a missing one does no harm.
    pending = true;
    const std::string viaDescriptor = "/proc/self/fd/" + std::to_string(folderFd);
    struct stat info {};
    // With descriptor 5 and "a.gpkg" this gives "/proc/self/fd/5/.a.gpkg.tmp", which works only in
    // this process and while the folder is open. Without /proc the folder's own path is used.
    return (::stat(viaDescriptor.c_str(), &info) == 0 ? viaDescriptor : folder.path) + "/" +
           temporaryName(name);
}

bool StagedFile::finishByPath(std::string& error, std::string* detail) {
    // fsync needs a descriptor, and the library has closed its own. The open also fails if the
    // library left no file.
    const int fd =
        ::openat(folderFd, temporaryName(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // errno belongs to whichever of the two calls failed, and is read before close can change it.
    const int failure = fd < 0 || (durable && ::fsync(fd) != 0) ? errno : 0;
    if (fd >= 0) ::close(fd);
    return finished(failure, error, detail);
}

bool StagedFile::commit(std::string& error) {
    // Dying here leaves the old content under the final name and the temporary file beside it,
    // which the next run clears.
    if (faultDue('k', renamedFiles)) std::raise(SIGKILL);
    // The rename replaces a link at the final name, not the link's target. On failure `pending`
    // stays true, so discard still removes the temporary file.
    if (::renameat(folderFd, temporaryName(name).c_str(), folderFd, name.c_str()) != 0) {
        error = finalPath + " cannot be put in place (" + reasonOf(errno) + ").";
        return false;
    }
    pending = false;
    return true;
}

namespace {

// A descriptor closed with its owner.
struct OpenFile {
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

// Reads up to `size` bytes, fewer only at the end of the file.
bool readFully(int fd, char* to, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        // read may return less than asked for. Looping until the piece is full lets matchesFinal
        // compare pieces of equal length.
        const ssize_t n = ::read(fd, to + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool StagedFile::matchesFinal() const {
    const OpenFile staged(
        ::openat(folderFd, temporaryName(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const OpenFile earlier(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat a {
    }, b{};
    // Different sizes settle the answer without reading. A file that cannot be opened, or is not a
    // regular file, counts as different.
    if (staged.fd < 0 || earlier.fd < 0 || ::fstat(staged.fd, &a) != 0 ||
        ::fstat(earlier.fd, &b) != 0 || !S_ISREG(a.st_mode) || !S_ISREG(b.st_mode) ||
        a.st_size != b.st_size)
        return false;
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::vector<char> x(kPiece), y(kPiece);
    for (auto left = static_cast<std::size_t>(a.st_size); left > 0;) {
        std::size_t gotX = 0, gotY = 0;
        // The test for zero bytes ends the loop when the files have become shorter since fstat;
        // `left` would otherwise never reach 0.
        if (!readFully(staged.fd, x.data(), kPiece, gotX) ||
            !readFully(earlier.fd, y.data(), kPiece, gotY) || gotX != gotY || gotX == 0 ||
            std::memcmp(x.data(), y.data(), gotX) != 0)
            return false;
        // The minimum keeps the unsigned count from wrapping if a file has grown: with 10 bytes
        // left and 20 read it becomes 0.
        left -= std::min(left, gotX);
    }
    return true;
}

void StagedFile::discard() {
    // After commit the temporary name no longer belongs to this object, and another StagedFile may
    // be using it.
    if (!pending) return;
    ::unlinkat(folderFd, temporaryName(name).c_str(), 0);
    ::unlinkat(folderFd, journalName(name).c_str(), 0);
    pending = false;
}

bool writeOwnedFile(const OwnedFolder& folder, const std::string& name, std::string_view text,
                    std::string& error, std::string* detail) {
    StagedFile file;
    if (!file.open(folder, name, error)) return false;
    file.writer.append(text);
    // commit runs only after a successful finish, so incomplete text never gets the final name.
    if (file.finish(error, detail) && file.commit(error)) return true;
    file.discard();
    return false;
}

bool readOwnedFile(const OwnedFolder& folder, const std::string& name, std::size_t limit,
                   std::string& text) {
    return readWholeFile(folder.fd, name.c_str(), O_NOFOLLOW, limit, text) == WholeFile::ok;
}

namespace {

// The process that holds a flock on the inode, from /proc/locks (0 when not shown). A line
// reads "1: FLOCK  ADVISORY  WRITE 4242 fd:01:1234 0 EOF"; a waiter's has "->" after the
// number.
long flockHolder(ino_t inode) {
    std::ifstream locks("/proc/locks");
    char inodeText[24];
    const auto printed = std::to_chars(inodeText, inodeText + sizeof inodeText, inode);
    const std::string_view wanted(inodeText, static_cast<std::size_t>(printed.ptr - inodeText));
    std::string line;
    while (std::getline(locks, line)) {
        std::string_view fields[6];
        std::size_t count = 0, at = 0;
        while (count < 6) {
            at = line.find_first_not_of(" \t", at);
            if (at == std::string::npos) break;
            const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
            // The fields are views into `line` and hold only until the next getline.
            fields[count++] = std::string_view(line).substr(at, end - at);
            at = end;
        }
        if (count < 6 || fields[1] != "FLOCK" || fields[4] == "->") continue;
        const std::string_view device = fields[5];
        // The colon must stand right before the inode number: inode 234 is also the end of
        // "fd:01:1234", but there the character before it is '1', so the line is passed over.
        if (device.size() > wanted.size() + 1 && device.ends_with(wanted) &&
            device[device.size() - wanted.size() - 1] == ':') {
            std::int32_t pid = 0;
            return parseInt32(fields[4], pid) == ParseStatus::ok ? pid : 0;
        }
    }
    return 0;
}

// The program name of process `pid` (its first argument, without folders), or "".
std::string programOf(long pid) {
    // The proc file tells no size: read as far as a bounded buffer.
    const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    const OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string command(4096, '\0');
    std::size_t got = 0;
    if (file.fd < 0 || !readFully(file.fd, command.data(), command.size(), got)) return "";
    command.resize(got);
    // Arguments in cmdline are separated by NUL bytes, so "/usr/bin/topoprep", NUL, "-x" is cut to
    // the first argument and then to "topoprep".
    command = command.substr(0, command.find('\0'));
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole name is kept.
    return command.substr(command.rfind('/') + 1);
}

}  // namespace

bool holdFolder(const OwnedFolder& folder, const std::string& what, std::string& error) {
    bool busy = false;
    long holder = 0;
    if (lockFolder(folder, busy, holder)) return true;
    const std::string program = holder > 0 ? programOf(holder) : "";
    std::string who;
    if (!program.empty()) who = program;
    // Program and number give "topoprep, process 4242", the number alone "process 4242"; with
    // neither, the message has no parentheses.
    if (holder > 0) who += (who.empty() ? "process " : ", process ") + std::to_string(holder);
    error = what + " is in use by another run" + (who.empty() ? "" : " (" + who + ")") +
            ": try again when it has ended.";
    return false;
}

bool lockFolder(const OwnedFolder& folder, bool& busy, long& holder) {
    busy = false;
    holder = 0;
    // LOCK_NB returns at once instead of waiting. The lock belongs to the open folder behind the
    // descriptor: it moves along with the OwnedFolder, and closing the duplicate in listEntries
    // does not release it.
    if (::flock(folder.fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return true;
    busy = true;
    struct stat info {};
    // Only informs the message: if the holder cannot be found, `holder` stays 0 and the folder is
    // still reported as busy.
    if (::fstat(folder.fd, &info) == 0) holder = flockHolder(info.st_ino);
    return false;
}

}  // namespace topoprep
