#include "catchment/gauge_list.h"

#include <csv.h>
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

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

// Cuts the text into records, each with the line it starts on; false on a CSV fault.
bool collectRecords(std::string_view text, const std::string& name, Collected& collected,
                    std::string& error) {
    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
        error = name + ": the CSV reader cannot be started.";
        return false;
    }
    int line = 0;
    bool ok = true;
    // Line by line, so that every record knows where it starts (a quoted field may span
    // lines; blank lines between records are skipped).
    while (ok && !text.empty()) {
        // A line ends at LF, CR LF or a CR alone, as libcsv ends records.
        std::size_t end = text.find_first_of("\r\n");
        if (end != std::string_view::npos && text[end] == '\r' && end + 1 < text.size() &&
            text[end + 1] == '\n')
            ++end;
        const std::string_view piece =
            text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(piece.size());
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

}  // namespace

bool isSafeId(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    return std::all_of(id.begin(), id.end(), [](unsigned char ch) {
        return std::isalnum(ch) || ch == '.' || ch == '_' || ch == '-';
    });
}

bool parseGaugeList(std::string_view text, const std::string& name, std::vector<Gauge>& gauges,
                    std::string& error) {
    gauges.clear();
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
    if (isBlankLine(text)) {
        error = name + ": the file is empty.";
        return false;
    }
    Collected collected;
    if (!collectRecords(text, name, collected, error)) return false;
    const std::vector<Record>& records = collected.records;
    const Record& header = records.front();
    auto at = [&](int line) { return name + " line " + intText(line) + ": "; };
    std::map<std::string, std::size_t> columns;
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
        if (!columns.emplace(lower(header.fields[i]), i).second && !header.fields[i].empty()) {
            error = at(header.line) + "the column '" + shown(header.fields[i]) + "' appears twice.";
            return false;
        }
    }
    for (const char* required : {"id", "lon", "lat"}) {
        if (columns.count(required) == 0) {
            error = at(header.line) + "the header has no column '" + required + "'.";
            return false;
        }
    }
    if (records.size() == 1) {
        error = name + ": no gauges after the header.";
        return false;
    }
    const auto area = columns.find("area_km2");
    std::map<std::string, int> seen;  // lower-case id to its line
    for (std::size_t r = 1; r < records.size(); ++r) {
        const Record& record = records[r];
        if (record.fields.size() != header.fields.size()) {
            error = at(record.line) + "the row has " +
                    intText(static_cast<std::int64_t>(record.fields.size())) +
                    " fields, the header " +
                    intText(static_cast<std::int64_t>(header.fields.size())) + ".";
            return false;
        }
        Gauge gauge;
        gauge.line = record.line;
        gauge.id = record.fields[columns["id"]];
        if (!isSafeId(gauge.id)) {
            error = at(record.line) + "the id '" + shown(gauge.id) +
                    "' is not made of letters, digits, '.', '_' and '-' only (nor '.' or '..').";
            return false;
        }
        const auto [previous, fresh] = seen.emplace(lower(gauge.id), record.line);
        if (!fresh) {
            error = at(record.line) + "the id '" + gauge.id + "' repeats that of line " +
                    intText(previous->second) + " (ids must differ ignoring case).";
            return false;
        }
        for (const auto& [column, value] : {std::pair{"lon", &gauge.lon}, {"lat", &gauge.lat}}) {
            const std::string& text = record.fields[columns[column]];
            if (!readNumber(text, *value)) {
                error = at(record.line) + column + " '" + shown(text) + "' is not a number.";
                return false;
            }
        }
        if (area != columns.end() && !record.fields[area->second].empty()) {
            double km2 = 0;
            const std::string& text = record.fields[area->second];
            if (!readNumber(text, km2) || !(km2 > 0)) {
                error =
                    at(record.line) + "area_km2 '" + shown(text) + "' is not a positive number.";
                return false;
            }
            gauge.areaKm2 = km2;
        }
        gauges.push_back(std::move(gauge));
    }
    return true;
}

bool readGaugeList(const std::string& path, std::vector<Gauge>& gauges, std::string& error) {
    // A directory, a device or a pipe could be read without end: only a regular file of a
    // bounded size is a gauge list.
    std::string text;
    int reason = 0;
    switch (readWholeFile(AT_FDCWD, path.c_str(), 0, kMaxGaugeListBytes, text, &reason)) {
        case WholeFile::ok:
            return parseGaugeList(text, path, gauges, error);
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
