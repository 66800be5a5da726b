#pragma once

// The app-wide keeper of update state (BrowserSession::updates): the installed version, the
// automatic-check switch, the newer version last found and the installing flag. When the
// application becomes active and the user allows it, it asks the update service at most once a
// day, quietly, and remembers a newer version for the window's update button. It never downloads
// or installs anything.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Brenlo/signing/AppDirectory.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Defaults.h"
#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Task.h"
#include "Brenlo/updates/StoreService.h"
#include "Brenlo/updates/StoreUpdate.h"

namespace brenlo {

class StoreMonitor {
public:
    static constexpr const char* automaticKey = "checkKestovaUpdates";
    static constexpr const char* checkedVersionKey = "checkedKestovaVersion";
    static constexpr const char* availableVersionKey = "availableKestovaVersion";
    static constexpr const char* lastCheckKey = "lastKestovaCheck";

    // How long after becoming active the automatic check asks, so that it stays out of the way
    // of the launch and of a quick switch back and forth.
    static constexpr std::chrono::seconds checkDelay{3};
    // How long a recorded check counts.
    static constexpr std::chrono::seconds checkInterval{86400};

    // The version `directory` describes: its "CFBundleShortVersionString" when that is text,
    // else "" (also without a directory: a build tree).
    static std::string installedVersion(const std::optional<AppDirectory>& directory = AppDirectory::running());
    // The version this copy shows (About, Settings, the update sheet) and a check by hand asks
    // about: `installed`, or in a build tree, which has none, the build's own.
    static std::string shownVersion(const std::string& installed = installedVersion());

    // Restores the switch and the newer version last found from `defaults`. The checks go to
    // `service` and take their time from `clock`.
    explicit StoreMonitor(Defaults& defaults, std::string installed = installedVersion(),
                          StoreService service = StoreService(), Clock& clock = Clock::shared());
    StoreMonitor(const StoreMonitor&) = delete;
    StoreMonitor& operator=(const StoreMonitor&) = delete;

    // The installed version, fixed for the run; empty when there is none, and then nothing is
    // ever checked by itself.
    const std::string installed;
    // True while the update sheet prepares an install.
    Observable<bool> installing{false};
    // The version of the newer release last found.
    Observable<std::optional<std::string>> newerVersion;

    const Observable<bool>& automatic() const { return automatic_; }
    // Every write stores the switch (observers hear only a change). Switching off also cancels
    // the pending check and forgets the newer version found; switching on starts nothing.
    void setAutomatic(bool on);

    // The application became active: starts the automatic check when none is pending and one
    // is due.
    void activated();
    // Whether the automatic check is due at `now`: checks are on, a version is installed, and no
    // check of this version is recorded within the last day (a check recorded in the future,
    // after the clock was set back, does not count).
    bool due(Clock::Wall now) const;
    // Records that a check of the installed version happened at `date`.
    void recordCheck(Clock::Wall date);
    // Records the outcome of a successful check at `now`: the newer release found, or none.
    void record(const std::optional<StoreUpdate>& release, Clock::Wall now);
    // Cancels and forgets the automatic check that is waiting or asking.
    void cancelBackgroundCheck();
    // An automatic check is waiting or asking.
    bool pending() const { return pending_.running(); }

    // The service every check of this monitor asks (the update sheet's too), and its clock.
    const StoreService& service() const { return service_; }
    Clock& clock() const { return clock_; }

private:
    Task<void> check();

    Defaults& defaults_;
    StoreService service_;
    Clock& clock_;
    Observable<bool> automatic_{false};
    // The automatic check; it ends with the monitor.
    TaskSlot pending_;
};

}  // namespace brenlo
