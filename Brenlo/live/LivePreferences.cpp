/*
 * Fills the options from the stored defaults, replacing a missing or unusable value with a default
 * or a limit, and maps the one idea of a selected key onto the device's or the server's own
 * option, depending on the current source. Loading goes through load, which skips the write an
 * assignment makes, so starting up leaves the store untouched.
 */
#include "Brenlo/live/LivePreferences.h"

#include <cmath>

namespace brenlo {

namespace {
// selected returns a reference, so its empty answer for a manual source needs an object that
// outlives the call.
const std::string noSelection;
}

LivePreferences::LivePreferences(Defaults* defaults) : defaults_(defaults) {
    if (!defaults_) return;
    const Defaults& store = *defaults_;
    fast.load(store.boolean(fastKey).value_or(false));
    priority.load(store.boolean(priorityKey).value_or(false));
    browserControl.load(store.boolean(browserControlKey).value_or(false));
    std::string storedTiming = store.string(timingKey).value_or(defaultTiming);
    if (storedTiming != "high" && storedTiming != "medium" && storedTiming != "low") storedTiming = defaultTiming;
    timing.load(storedTiming);
    double storedVolume = store.number(volumeKey).value_or(1.0);
    // Written so that NaN, which fails every comparison, also lands on 0.
    if (!(storedVolume >= 0)) storedVolume = 0;
    // A stored 1.7 becomes 1 here, while -0.2 has already become 0 above.
    volume.load(std::fmin(storedVolume, 1.0));
    hasManualKey.load(store.boolean(hasManualKeyKey).value_or(false));
    source.load(liveSource::fromRaw(store.string(sourceKey).value_or("")).value_or(LiveSource::device));
    deviceID_.load(store.string(deviceIDKey).value_or(""));
    serverID_.load(store.string(serverIDKey).value_or(""));
}

const std::string& LivePreferences::selected() const {
    switch (source.get()) {
        case LiveSource::device: return deviceID_.get();
        case LiveSource::server: return serverID_.get();
        case LiveSource::manual: break;
    }
    return noSelection;
}

void LivePreferences::setSelected(std::string id) {
    switch (source.get()) {
        case LiveSource::device: deviceID_ = std::move(id); break;
        case LiveSource::server: serverID_ = std::move(id); break;
        case LiveSource::manual: break;
    }
}

std::vector<sigc::connection> LivePreferences::observeSelected(std::function<void()> callback) const {
    // The callback is copied into three observers. The caller keeps the connections and has to
    // disconnect them before anything the callback refers to goes away.
    return {source.observe(callback), deviceID_.observe(callback), serverID_.observe(callback)};
}

void LivePreferences::write(const char* key, nlohmann::json value) {
    if (defaults_) defaults_->set(key, std::move(value));
}

}  // namespace brenlo
