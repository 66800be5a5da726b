#include "Brenlo/updates/StoreMonitor.h"

#include "Brenlo/platform/SleepUntil.h"
#include "BuildConfig.h"

namespace brenlo {

std::string StoreMonitor::installedVersion(const std::optional<AppDirectory>& directory) {
    if (!directory) return "";
    return directory->info.text(AppInfo::shortVersionKey).value_or("");
}

std::string StoreMonitor::shownVersion(const std::string& installed) {
    return installed.empty() ? std::string(build::version) : installed;
}

StoreMonitor::StoreMonitor(Defaults& defaults, std::string installedVersion, StoreService service, Clock& clock)
    : installed(std::move(installedVersion)), defaults_(defaults), service_(std::move(service)), clock_(clock) {
    // Read directly: restoring the switch is no assignment, so it writes and cancels nothing.
    automatic_ = defaults_.boolean(automaticKey).value_or(false);
    // An offer found for another installed version is stale after an update.
    if (automatic_.get() && defaults_.string(checkedVersionKey) == installed)
        newerVersion = defaults_.string(availableVersionKey);
}

void StoreMonitor::setAutomatic(bool on) {
    defaults_.set(automaticKey, on);
    automatic_ = on;
    if (!on) {
        cancelBackgroundCheck();
        newerVersion = std::nullopt;
        defaults_.remove(availableVersionKey);
    }
}

void StoreMonitor::activated() {
    if (pending_.running() || !due(clock_.wall())) return;
    pending_ = check();
}

bool StoreMonitor::due(Clock::Wall now) const {
    if (!automatic_.get() || installed.empty()) return false;
    if (defaults_.string(checkedVersionKey) != installed) return true;
    auto last = defaults_.date(lastCheckKey);
    if (!last) return true;
    // A check recorded in the future means the clock was set back; it says nothing of today.
    return now < *last || now - *last >= checkInterval;
}

void StoreMonitor::recordCheck(Clock::Wall date) {
    defaults_.set(checkedVersionKey, installed);
    defaults_.setDate(lastCheckKey, date);
}

void StoreMonitor::record(const std::optional<StoreUpdate>& release, Clock::Wall now) {
    recordCheck(now);
    if (release) {
        newerVersion = release->version;
        defaults_.set(availableVersionKey, release->version);
    } else {
        newerVersion = std::nullopt;
        defaults_.remove(availableVersionKey);
    }
}

void StoreMonitor::cancelBackgroundCheck() { pending_.cancel(); }

// Whoever cancels this task (a switch, a new check, the monitor's end) owns `pending_` from then
// on, so a cancelled task ends without touching anything of the monitor; one that ends by itself
// leaves the slot idle by finishing.
Task<void> StoreMonitor::check() {
    Clock& clock = clock_;
    auto waiting = sleepUntil(clock.monotonic() + checkDelay, clock);
    try {
        co_await waiting;
    } catch (const TaskCancelled&) {
        co_return;
    }
    if (co_await isCancelled() || !due(clock.wall())) co_return;
    // Recorded before asking, so that a failing or hanging service is asked at most once a day.
    recordCheck(clock.wall());
    std::optional<StoreUpdate> release;
    auto asking = StoreUpdate::check(installed, service_);
    try {
        release = co_await asking;
    } catch (...) {
        // The automatic check is quiet: a failure leaves the offer as it was, and a cancel ends it.
        co_return;
    }
    if (co_await isCancelled()) co_return;
    record(release, clock.wall());
}

}  // namespace brenlo
