#include "Brenlo/updates/StoreMonitor.h"

namespace brenlo {

StoreMonitor::StoreMonitor(Defaults& defaults, std::string installedVersion)
    : installed(std::move(installedVersion)), defaults_(defaults) {
    automatic_ = defaults_.boolean(automaticKey).value_or(false);
    // An offer found for another installed version is stale after an update.
    if (automatic_.get() && defaults_.string(checkedVersionKey) == installed)
        newerVersion = defaults_.string(availableVersionKey);
}

void StoreMonitor::setAutomatic(bool on) {
    automatic_ = on;
    defaults_.set(automaticKey, on);
    if (!on) {
        newerVersion = std::nullopt;
        defaults_.remove(availableVersionKey);
    }
}

void StoreMonitor::activated() {
    // The release feed cannot be asked yet, so no automatic check is ever started.
}

}  // namespace brenlo
