/*
 * Turns the next four tokens of the study area file into a column count, a row count, a longitude
 * and a latitude. Position alone gives a token its meaning. The signs of the counts are not
 * checked here but in placeStudyArea.
 */
#include "input/study_area.h"

#include "output/number_format.h"

namespace topoprep {

namespace {

// `status` matters only when a token was found; otherwise the problem is reported as missing.
std::string valueError(const char* what, bool found, ParseStatus status) {
    return std::string("clipArea.dat: ") + what + " " +
           problemText(found ? readStatusOf(status) : ReadStatus::missing);
}

bool readInt(TokenReader& file, const char* what, std::int32_t& value, std::string& error) {
    std::string_view token;
    const bool found = file.next(token);
    // With no token, `value` stays as it was and `invalid` is a filler that valueError ignores.
    const ParseStatus status = found ? parseInt32(token, value) : ParseStatus::invalid;
    if (found && status == ParseStatus::ok) return true;
    error = valueError(what, found, status);
    return false;
}

bool readDouble(TokenReader& file, const char* what, double& value, std::string& error) {
    std::string_view token;
    const bool found = file.next(token);
    const ParseStatus status = found ? parseDouble(token, value) : ParseStatus::invalid;
    if (found && status == ParseStatus::ok) return true;
    error = valueError(what, found, status);
    return false;
}

}  // namespace

bool readStudyArea(TokenReader& file, const Console& console, StudyArea& area, std::string& error) {
    // Values go straight into `area`: if the third token fails, cols and rows are already replaced
    // while latSW is untouched.
    if (!readInt(file, "number of column", area.cols, error)) return false;
    console.line("  Number of column : " + intText(area.cols));
    if (!readInt(file, "number of row", area.rows, error)) return false;
    console.line("  Number of row : " + intText(area.rows));
    if (!readDouble(file, "longitude of South West corner", area.lonSW, error)) return false;
    console.line("  Longitude (degree) of South West corner : " + floatText(area.lonSW));
    if (!readDouble(file, "latitude of South West corner", area.latSW, error)) return false;
    console.line("  Latitude (degree) of South West corner : " + floatText(area.latSW));
    return true;
}

}  // namespace topoprep
