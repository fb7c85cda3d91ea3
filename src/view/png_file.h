// PNG files of quicklook pictures, through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "view/picture.h"

namespace topoprep::view {

// Encodes an 8-bit RGB PNG into `bytes`; on failure fills `error` with libpng's reason.
bool encodePng(const Picture& picture, std::vector<std::uint8_t>& bytes, std::string& error);

// Reads an 8-bit RGB PNG (as written above); false when it cannot.
bool readPng(const std::string& path, Picture& picture);

}  // namespace topoprep::view
