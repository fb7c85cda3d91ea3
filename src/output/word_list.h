// Words joined as a message lists them: "north", "north and west", "north, south and west".
#pragma once

#include <string>
#include <vector>

namespace topoprep {

inline std::string wordList(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    return text;
}

}  // namespace topoprep
