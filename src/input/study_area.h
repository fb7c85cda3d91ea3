// Reading and echoing the study area from "./clipArea.dat".
#pragma once

#include <string>

#include "input/input.h"
#include "input/tokenizer.h"
#include "output/console.h"

namespace topoprep {

inline constexpr const char* kStudyAreaPath = "./clipArea.dat";

// Reads the four numbers, echoing each on its own line before the next is read. On a
// missing or unreadable number, fills `error` with the message line and returns false;
// the echo lines of the numbers read before it stay.
bool readStudyArea(TokenReader& file, const Console& console, StudyArea& area, std::string& error);

}  // namespace topoprep
