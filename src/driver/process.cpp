#include "driver/process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <signal.h>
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

int finishRun(const ProgramText& program, bool outputClosed, int status) {
    std::string reason;
    if (transcriptWritten(stdout, outputClosed, reason)) return status;
    std::fprintf(stderr, "%s: the %s could not be written (%s).\n", program.name, program.output,
                 reason.c_str());
    return 1;
}

}  // namespace topoprep
