#include "catchment/gauge_list.h"

#include <csv.h>
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>

#include "input/tokenizer.h"
#include "input/whole_file.h"
#include "output/number_format.h"

namespace topoprep::catchment {

namespace {

struct Record {
    int line = 0;
    std::vector<std::string> fields;
};

// What libcsv's callbacks fill.
struct Collected {
    std::vector<Record> records;
    std::vector<std::string> fields;
    int startLine = 0;
    bool needStart = true;
};

void onField(void* text, std::size_t size, void* data) {
    auto& c = *static_cast<Collected*>(data);
    c.fields.emplace_back(static_cast<const char*>(text), size);
}

void onRecordEnd(int, void* data) {
    auto& c = *static_cast<Collected*>(data);
    c.records.push_back({c.startLine, std::move(c.fields)});
    c.fields.clear();
    c.needStart = true;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return out;
}

bool isBlankLine(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

int isSpaceOnly(unsigned char ch) {
    return ch == ' ';
}
int isSpaceOrTab(unsigned char ch) {
    return ch == ' ' || ch == '\t';
}

// Takes the first line off `text`, with its end: LF, CR LF or a CR alone, as libcsv ends
// records.
std::string_view takeLine(std::string_view& text) {
    std::size_t end = text.find_first_of("\r\n");
    if (end != std::string_view::npos && text[end] == '\r' && end + 1 < text.size() &&
        text[end + 1] == '\n')
        ++end;
    const std::string_view line =
        text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    return line;
}

// The first line that is not blank, without its end: the header.
std::string_view headerLine(std::string_view text, int& line) {
    for (line = 1; !text.empty(); ++line) {
        const std::string_view piece = takeLine(text);
        if (!isBlankLine(piece)) return piece.substr(0, piece.find_first_of("\r\n"));
    }
    return {};
}

// The separator of the header's column names, outside quotes: the most frequent of comma,
// semicolon and tab (a spreadsheet saves with one of them); 0 when it has none.
char detectDelimiter(std::string_view header) {
    int counts[3] = {};
    bool quoted = false;
    for (char ch : header) {
        if (ch == '"') quoted = !quoted;
        if (quoted) continue;
        counts[0] += ch == ',';
        counts[1] += ch == ';';
        counts[2] += ch == '\t';
    }
    const char delimiters[3] = {',', ';', '\t'};
    int best = 0;
    for (int i = 1; i < 3; ++i)
        if (counts[i] > counts[best]) best = i;
    return counts[best] > 0 ? delimiters[best] : 0;
}

const char* delimiterName(char delimiter) {
    return delimiter == ',' ? "commas" : delimiter == ';' ? "semicolons" : "tabs";
}

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// The columns of the list and the names each goes by, the first the one messages use.
enum Role { kId, kLon, kLat, kArea, kAreaError, kRoles };
struct RoleNames {
    std::vector<const char*> names;
    bool required;
};
const RoleNames kRoleNames[kRoles] = {
    {{"id", "gauge", "station", "name"}, true},
    {{"lon", "longitude", "x"}, true},
    {{"lat", "latitude", "y"}, true},
    {{"area_km2", "reported_km2", "area"}, false},
    // Not "area_error": catchments.csv has that column for the error found, which a list
    // made from the table would pass off as the error stated.
    {{"area_uncertainty"}, false},
};

// Cuts the text into records, each with the line it starts on; false on a CSV fault.
bool collectRecords(std::string_view text, char delimiter, const std::string& name,
                    Collected& collected, std::string& error) {
    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
        error = name + ": the CSV reader cannot be started.";
        return false;
    }
    csv_set_delim(&parser, delimiter);
    // Spaces around unquoted fields are dropped; a tab only where it does not separate.
    csv_set_space_func(&parser, delimiter == '\t' ? isSpaceOnly : isSpaceOrTab);
    int line = 0;
    bool ok = true;
    // Line by line, so that every record knows where it starts (a quoted field may span
    // lines; blank lines between records are skipped).
    while (ok && !text.empty()) {
        const std::string_view piece = takeLine(text);
        ++line;
        if (collected.needStart && !isBlankLine(piece)) {
            collected.startLine = line;
            collected.needStart = false;
        }
        ok = csv_parse(&parser, piece.data(), piece.size(), onField, onRecordEnd, &collected) ==
             piece.size();
    }
    ok = ok && csv_fini(&parser, onField, onRecordEnd, &collected) == 0;
    if (!ok) {
        error = name + " line " + intText(collected.needStart ? line : collected.startLine) +
                ": malformed CSV (" + csv_strerror(csv_error(&parser)) + ").";
    }
    csv_free(&parser);
    return ok;
}

// A field as a message shows it: on one line, and not too long.
std::string shown(std::string_view text) {
    std::string out;
    for (unsigned char ch : text.substr(0, 40))
        out += ch < 0x20 || ch == 0x7f ? '?' : static_cast<char>(ch);
    return text.size() > 40 ? out + "..." : out;
}

bool readNumber(const std::string& text, double& value) {
    return parseDouble(text, value) == ParseStatus::ok && std::isfinite(value);
}

bool isIdCharacter(unsigned char ch) {
    return std::isalnum(ch) || ch == '.' || ch == '_' || ch == '-';
}

// An id like `id` that names a folder: every run of other characters one '_', and no '.',
// '_' or '-' at either end (a leading '.' would hide the folder); "gauge_LINE" when
// nothing is left.
std::string suggestedId(std::string_view id, int line) {
    std::string out;
    for (unsigned char ch : id) {
        if (isIdCharacter(ch))
            out += static_cast<char>(ch);
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    // Two dots in a row read as the parent folder wherever a path is made of the id: they
    // become one '_', as does a run of them.
    std::string plain;
    for (const char ch : out) {
        if (ch == '.' && !plain.empty() && plain.back() == '.') {
            plain.pop_back();
            if (plain.empty() || plain.back() != '_') plain += '_';
        } else if (ch != '_' || plain.empty() || plain.back() != '_') {
            plain += ch;
        }
    }
    out = std::move(plain);
    const std::size_t first = out.find_first_not_of("._-");
    if (first == std::string::npos) return "gauge_" + intText(line);
    return out.substr(first, out.find_last_not_of("._-") - first + 1);
}

}  // namespace

double coordinateStep(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.empty() || text.find_first_of("eE") != std::string_view::npos) return 0;
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos) return 1;
    const std::size_t decimals = text.size() - point - 1;
    return decimals > 15 ? 0 : std::pow(10.0, -static_cast<double>(decimals));
}

bool hasDecimalComma(const std::string& text, double& value) {
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) return false;
    std::string pointed = text;
    pointed[comma] = '.';
    return readNumber(pointed, value);
}

std::string decimalCommaAdvice(double pointed) {
    return ": it has a decimal comma; write a decimal point (" + exactText(pointed) +
           "), as spreadsheets do when set to English number formats.";
}

bool isSafeId(std::string_view id) {
    // A leading '-' would make the folder's name an option of the commands that take it.
    // Nor two dots in a row anywhere, which a path made of the id could take for the parent.
    if (id.empty() || id == "." || id.find("..") != std::string_view::npos || id.front() == '-')
        return false;
    return std::all_of(id.begin(), id.end(), isIdCharacter);
}

bool parseGaugeList(std::string_view text, const std::string& name, std::vector<Gauge>& gauges,
                    std::string& error, std::vector<std::string>* moreFaults) {
    gauges.clear();
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
    if (isBlankLine(text)) {
        error = name + ": the file is empty.";
        return false;
    }
    int headerAt = 0;
    const std::string_view header = headerLine(text, headerAt);
    const char delimiter = detectDelimiter(header);
    auto at = [&](int line) { return name + " line " + intText(line) + ": "; };
    if (delimiter == 0) {
        error = at(headerAt) + "the header '" + shown(header) +
                "' has no comma, semicolon or tab between column names: a gauge list has "
                "the columns id, lon and lat at least, separated by one of them.";
        return false;
    }
    Collected collected;
    if (!collectRecords(text, delimiter, name, collected, error)) return false;
    const std::vector<Record>& records = collected.records;
    const Record& head = records.front();
    std::map<std::string, std::size_t> columns;  // by name, lower case, without spaces
    std::string found;
    for (std::size_t i = 0; i < head.fields.size(); ++i) {
        const std::string column = lower(trimmed(head.fields[i]));
        if (i > 0) found += ", ";
        found += '\'';
        found += shown(column);
        found += '\'';
        if (!columns.emplace(column, i).second && !column.empty()) {
            error = at(head.line) + "the column '" + shown(column) + "' appears twice.";
            return false;
        }
    }
    // Each role's column: the first of its names the header has.
    std::optional<std::size_t> column[kRoles];
    for (int role = 0; role < kRoles; ++role) {
        const std::vector<const char*>& names = kRoleNames[role].names;
        for (const char* name : names) {
            const auto it = columns.find(name);
            if (it == columns.end()) continue;
            column[role] = it->second;
            break;
        }
        if (!kRoleNames[role].required || column[role]) continue;
        std::string listed = std::string("'") + names[0] + "'";
        for (std::size_t i = 1; i < names.size(); ++i)
            listed += (i + 1 == names.size() ? " or '" : ", '") + std::string(names[i]) + "'";
        error = at(head.line) + "the header has no column " + listed + " (columns separated by " +
                delimiterName(delimiter) + ": " + found + ").";
        return false;
    }
    if (records.size() == 1) {
        error = name + ": no gauges after the header.";
        return false;
    }
    // Ids from a column of names (station, name) rather than ids may be free text: each
    // becomes a folder's name (made unique), the name itself kept.
    const std::string idColumn = lower(trimmed(head.fields[*column[kId]]));
    const bool fromNames = idColumn == "station" || idColumn == "name";
    std::map<std::string, int> seen;  // lower-case id to its line
    std::vector<std::string> faults;
    int faultCount = 0;
    auto fault = [&](int line, const std::string& what) {
        if (++faultCount <= kMaxListFaults) faults.push_back(at(line) + what);
    };
    // A number with a decimal comma is named as such, with what to write instead.
    auto notANumber = [&](const std::string& what, const std::string& text, const char* expected) {
        double pointed = 0;
        std::string message = what + " '" + shown(text) + "' is not " + expected;
        return message + (hasDecimalComma(text, pointed) ? decimalCommaAdvice(pointed) : ".");
    };
    for (std::size_t r = 1; r < records.size(); ++r) {
        const Record& record = records[r];
        if (record.fields.size() != head.fields.size()) {
            fault(record.line, "the row has " +
                                   intText(static_cast<std::int64_t>(record.fields.size())) +
                                   " fields, the header " +
                                   intText(static_cast<std::int64_t>(head.fields.size())) +
                                   " (separated by " + delimiterName(delimiter) + ").");
            continue;
        }
        Gauge gauge;
        gauge.line = record.line;
        gauge.id = record.fields[*column[kId]];
        if (fromNames) {
            gauge.name = gauge.id;
            if (!isSafeId(gauge.id)) gauge.id = suggestedId(trimmed(gauge.id), record.line);
            const std::string base = gauge.id;
            for (int n = 2; seen.contains(lower(gauge.id)); ++n)
                gauge.id = base + "_" + intText(n);
        } else if (gauge.id.starts_with('-') && isSafeId(gauge.id.substr(1))) {
            fault(record.line,
                  "the id '" + gauge.id +
                      "' begins with '-', which the commands run in its folder would take for "
                      "an option (for example '" +
                      suggestedId(gauge.id, record.line) + "').");
            continue;
        } else if (!isSafeId(gauge.id)) {
            fault(record.line, "the id '" + shown(gauge.id) +
                                   "' cannot name a folder: use letters, digits, '.', '_' and "
                                   "'-' only, not '.' nor two dots in a row (for example '" +
                                   suggestedId(gauge.id, record.line) + "').");
            continue;
        }
        const auto [previous, fresh] = seen.emplace(lower(gauge.id), record.line);
        if (!fresh) {
            fault(record.line, "the id '" + gauge.id + "' repeats that of line " +
                                   intText(previous->second) + " (ids must differ ignoring case).");
            continue;
        }
        bool good = true;
        for (const auto& [role, value] : {std::pair{kLon, &gauge.lon}, {kLat, &gauge.lat}}) {
            const std::string& text = record.fields[*column[role]];
            if (good && !readNumber(text, *value)) {
                fault(record.line, notANumber(kRoleNames[role].names[0], text, "a number"));
                good = false;
            }
        }
        gauge.lonStep = coordinateStep(trimmed(record.fields[*column[kLon]]));
        gauge.latStep = coordinateStep(trimmed(record.fields[*column[kLat]]));
        if (good && column[kAreaError] && !record.fields[*column[kAreaError]].empty()) {
            double error = 0;
            const std::string& text = record.fields[*column[kAreaError]];
            if (!readNumber(text, error) || !(error >= 0)) {
                fault(record.line, notANumber(kRoleNames[kAreaError].names[0], text,
                                              "a relative error, 0 or more"));
                good = false;
            }
            gauge.areaError = error;
        }
        if (good && column[kArea] && !record.fields[*column[kArea]].empty()) {
            double km2 = 0;
            const std::string& text = record.fields[*column[kArea]];
            if (!readNumber(text, km2) || !(km2 > 0)) {
                fault(record.line,
                      notANumber(kRoleNames[kArea].names[0], text, "a positive number"));
                good = false;
            }
            gauge.areaKm2 = km2;
        }
        if (good) gauges.push_back(std::move(gauge));
    }
    if (faults.empty()) return true;
    error = faults.front();
    if (moreFaults != nullptr) {
        moreFaults->assign(faults.begin() + 1, faults.end());
        if (faultCount > kMaxListFaults)
            moreFaults->push_back("... and " + intText(faultCount - kMaxListFaults) +
                                  " more faulty rows.");
    }
    gauges.clear();
    return false;
}

bool readGaugeList(const std::string& path, std::vector<Gauge>& gauges, std::string& error,
                   std::vector<std::string>* moreFaults) {
    // A directory, a device or a pipe could be read without end: only a regular file of a
    // bounded size is a gauge list.
    std::string text;
    int reason = 0;
    switch (readWholeFile(AT_FDCWD, path.c_str(), 0, kMaxGaugeListBytes, text, &reason)) {
        case WholeFile::ok:
            return parseGaugeList(text, path, gauges, error, moreFaults);
        case WholeFile::cannotOpen:
            error = path + " cannot be read (" + std::strerror(reason) + ").";
            return false;
        case WholeFile::notRegular:
            error = path + " is not a regular file (a gauge list is a CSV file).";
            return false;
        case WholeFile::tooLarge:
            error = path + " is larger than 64 MiB: split the gauge list.";
            return false;
        case WholeFile::readError:
            break;
    }
    error = path + " cannot be read.";
    return false;
}

bool refuseReservedIds(const std::vector<Gauge>& gauges, const std::string& name,
                       const std::vector<std::string>& reserved, const std::string& workdir,
                       std::string& error) {
    for (const Gauge& g : gauges) {
        const std::string id = lower(g.id);
        for (const std::string& own : reserved) {
            if (id != lower(own)) continue;
            error = name + " line " + intText(g.line) + ": the id '" + g.id + "' names " + workdir +
                    "/" + own +
                    ", a file of the command's own (ids are compared ignoring case); choose "
                    "another id.";
            return false;
        }
    }
    return true;
}

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted(csv_write(nullptr, 0, text.data(), text.size()), '\0');
    csv_write(quoted.data(), quoted.size(), text.data(), text.size());
    return quoted;
}

}  // namespace topoprep::catchment
