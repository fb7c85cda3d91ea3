// The one number formatter of every text output (console, ASCII grids, outlet list).
//
// Integers are plain decimal. Floating-point values use general notation with six
// significant digits, exactly like printf's "%g" except that a value lying exactly
// halfway between two six-digit results is rounded away from zero (printf rounds such
// ties to even). Both functions write into a caller's buffer, allocate nothing and
// return the end of what they wrote; the buffer needs kMaxNumberChars bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace topoprep {

inline constexpr std::size_t kMaxNumberChars = 32;

char* formatInt(char* out, std::int64_t value);
char* formatFloat(char* out, double value);
// The same for a 32-bit float, with a fast exact path for the usual magnitudes.
char* formatFloat32(char* out, float value);

// A grid cell's value: integers plain, 32-bit floats as formatFloat32.
inline char* formatCellValue(char* out, std::int32_t value) {
    return formatInt(out, value);
}
inline char* formatCellValue(char* out, float value) {
    return formatFloat32(out, value);
}

// The shortest text that reads back as exactly `value` (for georeferences that must not
// be rounded to six digits).
char* formatExact(char* out, double value);
// The same for a 32-bit float: the shortest text that reads back as this float.
char* formatExact32(char* out, float value);

// A fixed number of decimals (0 to 6; distances in metres to 0.1 m, say); values of 1e15
// and more as formatFloat.
char* formatFixed(char* out, double value, int decimals);

// Convenience for the few numbers of messages and echo lines.
std::string intText(std::int64_t value);
std::string floatText(double value);
std::string exactText(double value);
std::string fixedText(double value, int decimals);

}  // namespace topoprep
