#include "Brenlo/updates/StoreInstaller.h"

namespace brenlo {

Task<void> StoreInstaller::worker(std::vector<std::string>) {
    // Nothing is ever staged for the worker yet (no release can be downloaded), so it has no
    // install to carry out.
    co_return;
}

}  // namespace brenlo
