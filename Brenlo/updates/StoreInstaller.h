#pragma once

// The update worker: a second run of the browser's own executable that installs a downloaded
// release in place of the running one.

#include <string>
#include <vector>

#include "Brenlo/platform/Task.h"

namespace brenlo {

class StoreInstaller {
public:
    // Runs the worker's turn with the process's arguments and returns when done; it never ends
    // the process itself.
    static Task<void> worker(std::vector<std::string> arguments);
};

}  // namespace brenlo
