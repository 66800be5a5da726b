#pragma once

// The app-wide Live options, kept in the user defaults: loaded once when the store is made and
// written back on every assignment, also of an unchanged value. Each option is observable; only
// a change notifies. The rules that keep a stored value in range apply when loading only.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sigc++/sigc++.h>
#include <nlohmann/json.hpp>

#include "Brenlo/live/LiveSource.h"
#include "Brenlo/platform/Defaults.h"
#include "Brenlo/platform/Observable.h"

namespace brenlo {

class LivePreferences {
public:
    static constexpr const char* fastKey = "liveFast";
    static constexpr const char* priorityKey = "livePriority";
    static constexpr const char* browserControlKey = "liveBrowserControl";
    static constexpr const char* timingKey = "liveTiming";
    static constexpr const char* volumeKey = "liveSpeakerVolume";
    static constexpr const char* hasManualKeyKey = "liveHasKey";
    static constexpr const char* sourceKey = "liveSource";
    static constexpr const char* deviceIDKey = "liveDeviceID";
    static constexpr const char* serverIDKey = "liveServerID";

    static constexpr const char* defaultTiming = "medium";

    // One option: read it, assign it (stores, notifies on a change, writes the key), watch it.
    template <typename T>
    class Option {
    public:
        Option(LivePreferences& owner, const char* key, T initial)
            : owner_(owner), key_(key), value_(std::move(initial)) {}
        Option(const Option&) = delete;
        Option& operator=(const Option&) = delete;

        const T& get() const { return value_.get(); }
        operator const T&() const { return value_.get(); }
        Option& operator=(T value) {
            value_.set(std::move(value));
            owner_.write(key_, encode(value_.get()));
            return *this;
        }
        sigc::connection observe(std::function<void()> callback) const { return value_.observe(std::move(callback)); }

    private:
        friend class LivePreferences;
        static nlohmann::json encode(const T& value) {
            if constexpr (std::is_same_v<T, LiveSource>)
                return std::string(liveSource::raw(value));
            else
                return value;
        }
        // Loading sets the value without writing it back.
        void load(T value) { value_.set(std::move(value)); }

        LivePreferences& owner_;
        const char* key_;
        Observable<T> value_;
    };

    // Loads every option from `defaults`; without a store every option keeps its default and
    // nothing is ever written.
    explicit LivePreferences(Defaults* defaults);
    LivePreferences(const LivePreferences&) = delete;
    LivePreferences& operator=(const LivePreferences&) = delete;

    Option<bool> fast{*this, fastKey, false};
    Option<bool> priority{*this, priorityKey, false};
    Option<bool> browserControl{*this, browserControlKey, false};
    // "low", "medium" or "high" after loading.
    Option<std::string> timing{*this, timingKey, defaultTiming};
    // 0 to 1 after loading.
    Option<double> volume{*this, volumeKey, 1.0};
    Option<bool> hasManualKey{*this, hasManualKeyKey, false};
    Option<LiveSource> source{*this, sourceKey, LiveSource::device};

    // The key identifier chosen for the current source: the device's or the credentials' one, and
    // none for a manual key. Assigning it for a manual source does nothing.
    const std::string& selected() const;
    void setSelected(std::string id);
    // Calls `callback` whenever `selected` may have changed: the source or a source's choice.
    std::vector<sigc::connection> observeSelected(std::function<void()> callback) const;

private:
    void write(const char* key, nlohmann::json value);

    Defaults* defaults_;
    // Reached only through `selected`, so each source remembers its own choice.
    Option<std::string> deviceID_{*this, deviceIDKey, ""};
    Option<std::string> serverID_{*this, serverIDKey, ""};
};

}  // namespace brenlo
