// Shares work out among threads: the network's passes over bands of rows or sets of
// basins.
#pragma once

#include <functional>

namespace topoprep {

// Runs work(part) for every part in [0, parts) and returns when all are done: part 0 on
// this thread, the others on threads of their own, or on this thread too when no thread
// can be started. `work` must not throw.
void forEachPart(int parts, const std::function<void(int)>& work);

}  // namespace topoprep
