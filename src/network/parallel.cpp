#include "network/parallel.h"

#include <system_error>
#include <thread>
#include <vector>

namespace topoprep {

void forEachPart(int parts, const std::function<void(int)>& work) {
    std::vector<std::thread> helpers;
    std::vector<int> here = {0};
    for (int part = 1; part < parts; ++part) {
        try {
            helpers.emplace_back(work, part);
        } catch (const std::system_error&) {
            here.push_back(part);
        }
    }
    for (int part : here)
        work(part);
    for (std::thread& helper : helpers)
        helper.join();
}

}  // namespace topoprep
