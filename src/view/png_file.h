// PNG files of quicklook pictures, through libpng.
#pragma once

#include <string>

#include "view/picture.h"

namespace topoprep::view {

// Writes an 8-bit RGB PNG; on failure fills `error` with one line naming the file.
bool writePng(const std::string& path, const Picture& picture, std::string& error);

// Reads an 8-bit RGB PNG (as written above); false when it cannot.
bool readPng(const std::string& path, Picture& picture);

}  // namespace topoprep::view
