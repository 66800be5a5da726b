#pragma once

// The process entry: decides from the command line whether this run is the update worker, the
// pairing self-test, or the browser itself.

#include <optional>
#include <string>
#include <vector>

#include "Brenlo/updates/StoreInstaller.h"

namespace brenlo {

class BrowserEntry {
public:
    static constexpr const char* installUpdateFlag = StoreInstaller::installUpdateFlag;
    static constexpr const char* checkLockwynFlag = "--check-lockwyn";
    static constexpr const char* pairedMessage = "Authenticated both apps. No vault operation requested.";

    // Ignores SIGPIPE for the whole process, then runs the modes that need no interface and
    // returns their exit status; none when the browser's interface should start. `arguments`
    // is the whole command line.
    static std::optional<int> main(const std::vector<std::string>& arguments);

private:
    static int selfTest();
    static int installUpdate(const std::vector<std::string>& arguments);
};

}  // namespace brenlo
