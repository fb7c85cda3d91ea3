#include "driver/process.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#define TOPOPREP_POSIX 1
#endif

namespace topoprep {

namespace {

bool isProgram(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string besideThisProgram(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : (self.parent_path() / name).string();
}

std::string programToCall(const std::string& name) {
    if (const char* path = std::getenv("PATH")) {
        std::string_view folders(path);
        while (true) {
            const std::size_t colon = folders.find(':');
            const std::string_view folder = folders.substr(0, colon);
            // An empty entry is the current folder, which changes with the user's cd.
            if (!folder.empty() && isProgram(std::filesystem::path(folder) / name)) return name;
            if (colon == std::string_view::npos) break;
            folders.remove_prefix(colon + 1);
        }
    }
    const std::string beside = besideThisProgram(name);
    return !beside.empty() && isProgram(beside) ? beside : name;
}

bool secureStandardStreams() {
    bool outputClosed = false;
#ifdef TOPOPREP_POSIX
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) outputClosed = true;
        // The lowest free descriptor is this one, the lower ones being open by now.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) close(opened);
    }
    signal(SIGPIPE, SIG_IGN);
#endif
    return outputClosed;
}

namespace {

// Flushes `out`; false with the reason in `reason` when anything written to it was lost.
bool transcriptWritten(std::FILE* out, bool wasClosed, std::string& reason) {
    errno = 0;
    const bool flushed = std::fflush(out) == 0;
    const int flushError = errno;
    if (wasClosed) {
        reason = "standard output was closed";
        return false;
    }
    if (flushed && !std::ferror(out)) return true;
    reason = flushError != 0 ? std::strerror(flushError) : "write error";
    return false;
}

}  // namespace

bool answerCommonOption(const ProgramText& program, const char* arg, int& status) {
    const std::string option = arg;
    if (option == "--help" || option == "-h")
        std::fputs(program.help, stdout);
    else if (option == "--version")
        std::printf("%s %s\n", program.name, program.version);
    else
        return false;
    status = std::fflush(stdout) == 0 ? 0 : 1;
    return true;
}

int badUsage(const ProgramText& program, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n%s", program.name, problem.c_str(), program.usage);
    return 2;
}

CommonOption takeCommonOption(const ProgramText& program, int argc, char** argv, int& i,
                              const char*& directory, int& status) {
    const std::string option = argv[i];
    if (answerCommonOption(program, argv[i], status)) return CommonOption::done;
    if (option == "-C") {
        if (i + 1 >= argc) {
            status = badUsage(program, "-C needs a directory.");
            return CommonOption::done;
        }
        directory = argv[++i];
        return CommonOption::taken;
    }
    if (option.starts_with("-")) {
        status = badUsage(program, "unknown option " + option + ".");
        return CommonOption::done;
    }
    return CommonOption::other;
}

bool enterWorkingDirectory(const ProgramText& program, const char* directory) {
    if (directory == nullptr) return true;
    std::error_code ec;
    std::filesystem::current_path(directory, ec);
    if (!ec) return true;
    std::fprintf(stderr, "%s: cannot enter %s: %s\n", program.name, directory,
                 ec.message().c_str());
    return false;
}

namespace {

std::string mebibytes(std::uint64_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

// Bytes of address space mapped by the process now.
std::uint64_t mappedBytes() {
#ifdef TOPOPREP_POSIX
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return 0;
    std::uint64_t pages = 0;
    std::from_chars(text, text + got, pages);
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
#else
    return 0;
#endif
}

#ifdef TOPOPREP_POSIX
// A small file of the kernel's, whole (at most 4 KiB); "" when it cannot be read.
std::string kernelText(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text(4096, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

// The least memory limit of the process's control group and the groups above it (cgroup v2's
// memory.max, v1's memory.limit_in_bytes), which a batch system (Slurm) or a container sets
// and enforces by killing the process; the largest value when none is set.
std::uint64_t controlGroupLimit() {
    std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
    const std::string groups = kernelText("/proc/self/cgroup");
    std::size_t start = 0;
    while (start < groups.size()) {
        std::size_t end = groups.find('\n', start);
        if (end == std::string::npos) end = groups.size();
        const std::string_view line(groups.data() + start, end - start);
        start = end + 1;
        // "0::/PATH" (v2) or "N:memory:/PATH" (v1).
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::string root, file;
        if (controllers.empty() && line.substr(0, first) == "0") {
            root = kernelText("/sys/fs/cgroup/cgroup.controllers").empty()
                       ? "/sys/fs/cgroup/unified"
                       : "/sys/fs/cgroup";
            file = "memory.max";
        } else if (controllers == "memory") {
            root = "/sys/fs/cgroup/memory";
            file = "memory.limit_in_bytes";
        } else {
            continue;
        }
        std::string path(line.substr(second + 1));
        if (path.find("..") != std::string::npos) continue;
        for (;;) {
            const std::string text = kernelText(root + path + "/" + file);
            std::uint64_t value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            // "max", and v1's page-rounded 2^63, are no limit.
            if (ec == std::errc() && end != text.data() && value < (std::uint64_t{1} << 62) &&
                value < least)
                least = value;
            if (path.empty() || path == "/") break;
            path = path.substr(0, path.rfind('/'));
        }
    }
    return least;
}
#endif

}  // namespace

MemoryRoom memoryRoom() {
    MemoryRoom room;
    room.bytes = std::numeric_limits<std::uint64_t>::max();
#ifdef TOPOPREP_POSIX
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        room.bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    if (const std::uint64_t group = controlGroupLimit(); group < room.bytes) {
        room.bytes = group;
        room.limit = "the memory is limited to " + mebibytes(group) +
                     " by the control group of a batch job or container";
    }
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t mapped = mappedBytes();
        const std::uint64_t left = limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
        if (left < room.bytes) {
            room.bytes = left;
            room.limit =
                "the address space is limited to " + mebibytes(limit.rlim_cur) + " by ulimit -v";
        }
    }
    if (::getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < room.bytes) {
        room.bytes = limit.rlim_cur;
        room.limit =
            "the data segment is limited to " + mebibytes(limit.rlim_cur) + " by ulimit -d";
    }
#endif
    return room;
}

std::string notEnoughMemoryText() {
    const std::string limit = memoryRoom().limit;
    return "not enough memory" + (limit.empty() ? std::string() : " (" + limit + ")");
}

std::string cannotAllocate(const std::string& what) {
    const std::string limit = memoryRoom().limit;
    return "Memory for " + what + " cannot be allocated" +
           (limit.empty() ? std::string(".") : " (" + limit + ").");
}

namespace {

const char* fatalProgram = "topoprep";
// Written by the abort handler, which may call nothing but async-signal-safe functions: made
// when the handler is installed.
std::string abortLine;

[[noreturn]] void exitOnEscape() {
    std::string line = std::string(fatalProgram) + ": ";
    try {
        if (const std::exception_ptr escaped = std::current_exception())
            std::rethrow_exception(escaped);
        line += "stopped by an internal failure.";
    } catch (const std::bad_alloc&) {
        line += notEnoughMemoryText() + ".";
    } catch (const std::exception& e) {
        line += std::string("stopped by an internal failure (") + e.what() + ").";
    } catch (...) {
        line += "stopped by an internal failure.";
    }
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

#ifdef TOPOPREP_POSIX
extern "C" void exitOnAbort(int) {
    const ssize_t written = ::write(2, abortLine.data(), abortLine.size());
    static_cast<void>(written);
    ::_exit(1);
}
#endif

}  // namespace

void setAbortContext(const std::string& doing, const std::string& stands) {
    const std::string limit = memoryRoom().limit;
    abortLine =
        std::string(fatalProgram) + ": stopped inside a library (GDAL, PROJ)" +
        (doing.empty() ? "" : " while " + doing) +
        (limit.empty() ? std::string() : ", most likely for want of memory (" + limit + ")") +
        (stands.empty() ? "" : "; " + stands) + ".\n";
}

void exitCleanlyOnFatalErrors(const char* program) {
    fatalProgram = program;
    std::set_terminate(exitOnEscape);
#ifdef TOPOPREP_POSIX
    setAbortContext("", "");
    struct sigaction action {};
    action.sa_handler = exitOnAbort;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGABRT, &action, nullptr);
#endif
}

int finishRun(const ProgramText& program, bool outputClosed, int status) {
    std::string reason;
    if (transcriptWritten(stdout, outputClosed, reason)) return status;
    std::fprintf(stderr, "%s: the %s could not be written (%s).\n", program.name, program.output,
                 reason.c_str());
    return 1;
}

}  // namespace topoprep
