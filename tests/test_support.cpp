/*
 * Sets up what a test of the topoprep binary needs and reads back what a run left. A Workspace
 * owns a TempDir and fills it with grid texts from TextTile; runTool and runCommand start a shell
 * in such a directory and collect the exit status and output through files beside it. withValue
 * and cutBeforeValue damage a grid text at the place valueOffset finds. Destructors undo
 * directories and mounts, so a mount must be declared after the TempDir that holds it.
 */
#include "test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace topoprep::testing {

// A file that cannot be opened reads as empty text, so a missing file and an empty one look alike.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

TempDir::TempDir() {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = fs::temp_directory_path() / ("topoprep-test-" + std::to_string(seed()));
        // False means the directory already exists, so a taken name leads to another draw, not to
        // a shared directory.
        if (fs::create_directory(path)) return;
    }
    throw std::runtime_error("cannot create a temporary directory");
}

SmallDisk::SmallDisk(const fs::path& at, std::uintmax_t bytes) : path(at) {
    fs::create_directories(at);
    // Without root the test stops at geteuid and no command runs; the folder exists either way, so
    // callers must look at mounted.
    mounted = ::geteuid() == 0 && std::system(("mount -t tmpfs -o size=" + std::to_string(bytes) +
                                               " tmpfs '" + at.string() + "' 2>/dev/null")
                                                  .c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    if (mounted) std::system(("umount '" + path.string() + "'").c_str());
}

BindMount::BindMount(const fs::path& source, const fs::path& at) : path(at) {
    fs::create_directories(source);
    fs::create_directories(at);
    mounted =
        ::geteuid() == 0 &&
        std::system(
            ("mount --bind '" + source.string() + "' '" + at.string() + "' 2>/dev/null").c_str()) ==
            0;
}

BindMount::~BindMount() {
    // Has to happen before the folder around it is removed: remove_all would go through the mount
    // and delete the source's files.
    if (mounted) std::system(("umount '" + path.string() + "'").c_str());
}

TempDir::~TempDir() {
    std::error_code ec;
    // remove_all needs these rights back if a test took them from the directory. The error code
    // keeps the destructor from throwing.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

RunResult runTool(const fs::path& dir, const std::string& input, const std::string& shellPrefix) {
    // Beside dir, not in it, so it does not mix with the run's files. dir must be absolute,
    // because the shell opens this path after the cd.
    const fs::path transcript = dir / ".." / (dir.filename().string() + ".transcript");
    const std::string command = "cd '" + dir.string() + "' && " + shellPrefix + " '" +
                                TOPOPREP_BINARY + "' < '" + input + "' > '" + transcript.string() +
                                "'";
    const int raw = std::system(command.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.transcript = readFile(transcript);
    fs::remove(transcript);
    return result;
}

CommandRun runCommand(const fs::path& dir, const std::string& command) {
    const fs::path out = dir.parent_path() / (dir.filename().string() + ".out");
    const fs::path err = dir.parent_path() / (dir.filename().string() + ".err");
    // The braces make the redirections cover the whole command line, not just its last part. A
    // semicolon is added here, so command must not end in one.
    const int raw = std::system(("cd '" + dir.string() + "' && { " + command +
                                 " ; } </dev/null >'" + out.string() + "' 2>'" + err.string() + "'")
                                    .c_str());
    CommandRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readFile(out);
    run.err = readFile(err);
    fs::remove(out);
    fs::remove(err);
    return run;
}

std::string TextTile::header() const {
    return "ncols " + std::to_string(ncols) + "\nnrows " + std::to_string(nrows) + "\nxllcorner " +
           xllcorner + "\nyllcorner " + yllcorner + "\ncellsize " + cellsize + "\nNODATA_value " +
           nodata + "\n";
}

std::string TextTile::grid(const std::string& header, int ncols,
                           const std::vector<std::string>& values) {
    std::string text = header;
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += values[i];
        // With ncols 3, indexes 2 and 5 end a line, since 5 % 3 = 2.
        text += (static_cast<int>(i % static_cast<std::size_t>(ncols)) == ncols - 1) ? "\n" : " ";
    }
    return text;
}

Workspace::Workspace(const TextTile& tile, const std::string& clipArea) {
    fs::create_directories(dir.path / "input");
    fs::create_directories(dir.path / "output" / "arcgis");
    const std::string header = tile.header();
    writeFile(at("input/n35e135_elv.asc"), TextTile::grid(header, tile.ncols, tile.elevation));
    writeFile(at("input/n35e135_dir.asc"), TextTile::grid(header, tile.ncols, tile.direction));
    writeFile(at("input/n35e135_upa.asc"), TextTile::grid(header, tile.ncols, tile.area));
    writeFile(at("input/n35e135_upg.asc"), TextTile::grid(header, tile.ncols, tile.count));
    writeFile(at("clipArea.dat"), clipArea);
}

// Different descriptions can give one name: "a-b" and "a b" both become "a_b".
std::string testName(const std::string& description) {
    std::string name;
    for (char c : description)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The value must exist, as columns are counted across line breaks. In "h\n1 2\n3 4\n" with one
// header line, row 1 starts at offset 6 and its column 1 is at offset 8.
std::size_t valueOffset(const std::string& text, int headerLines, int row, int col) {
    std::size_t pos = 0;
    for (int line = 0; line < headerLines + row; ++line)
        pos = text.find('\n', pos) + 1;
    for (int token = 0;; ++token) {
        pos = text.find_first_not_of(" \t\r\n", pos);
        if (token == col) return pos;
        pos = text.find_first_of(" \t\r\n", pos);
    }
}

std::string withValue(std::string text, int headerLines, int row, int col,
                      const std::string& token) {
    const std::size_t pos = valueOffset(text, headerLines, row, col);
    // Only the token goes; the space or line break after it stays, so the other values keep their
    // places.
    return text.replace(pos, text.find_first_of(" \t\r\n", pos) - pos, token);
}

std::string cutBeforeValue(std::string text, int headerLines, int row, int col) {
    text.resize(valueOffset(text, headerLines, row, col));
    return text;
}

}  // namespace topoprep::testing
