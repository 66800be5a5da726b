#pragma once

// The app-wide keeper of update state (BrowserSession::updates): the installed version, the
// automatic-check switch, the newer version last found and the installing flag.

#include <optional>
#include <string>

#include "BuildConfig.h"
#include "Brenlo/platform/Defaults.h"
#include "Brenlo/platform/Observable.h"

namespace brenlo {

class StoreMonitor {
public:
    static constexpr const char* automaticKey = "checkKestovaUpdates";
    static constexpr const char* checkedVersionKey = "checkedKestovaVersion";
    static constexpr const char* availableVersionKey = "availableKestovaVersion";
    static constexpr const char* lastCheckKey = "lastKestovaCheck";

    // Restores the switch and the newer version last found from `defaults`.
    explicit StoreMonitor(Defaults& defaults, std::string installed = build::version);
    StoreMonitor(const StoreMonitor&) = delete;
    StoreMonitor& operator=(const StoreMonitor&) = delete;

    // The installed version, fixed for the run; empty when the build has none.
    const std::string installed;
    // True while the update sheet prepares an install.
    Observable<bool> installing{false};
    // The version of the newer release last found.
    Observable<std::optional<std::string>> newerVersion;

    const Observable<bool>& automatic() const { return automatic_; }
    // Every write stores the switch; switching off also forgets the newer version found.
    void setAutomatic(bool on);

    // The application became active: starts the daily automatic check when one is due.
    void activated();

private:
    Defaults& defaults_;
    Observable<bool> automatic_{false};
};

}  // namespace brenlo
