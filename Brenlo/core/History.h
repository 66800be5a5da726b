#pragma once

// The personal pages the user visited: at most 500, one entry per normalised address, most
// recent first, with a visit count and no times. Agent tabs never write to it or read from it.
// It is persisted in the user defaults and ranked for the address field's suggestions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/sigc++.h>

#include "Brenlo/core/TabKind.h"
#include "Brenlo/platform/Observable.h"

namespace brenlo {

class Defaults;

class History {
public:
    static constexpr std::string_view visitsKey = "personalVisits.v1";
    static constexpr std::string_view disabledKey = "disablePersonalHistory";
    static constexpr std::size_t visitLimit = 500;
    static constexpr std::size_t titleLimit = 120;           // characters
    static constexpr std::int64_t countLimit = 10000;
    static constexpr std::size_t addressLimit = 1024;        // bytes of the normalised address
    static constexpr std::size_t pathLimit = 512;            // bytes of a path kept as it is
    static constexpr std::size_t suggestionLimit = 5;
    static constexpr std::size_t typedLimit = 511;           // bytes of text that gets suggestions

    // One remembered address, identified by its `url`.
    struct Visit {
        std::string url;
        std::string title;
        std::int64_t count = 1;

        bool operator==(const Visit&) const = default;

        // The form of the address that `typed` begins, for inline completion: the address
        // without its scheme, then also without "www.", then the full address.
        std::optional<std::string> completion(std::string_view typed) const;
    };

    // A history kept in memory only.
    History();
    // A history persisted in `defaults`, loaded from it now.
    explicit History(Defaults& defaults);
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Most recent first.
    const std::vector<Visit>& visits() const { return visits_.get(); }
    sigc::signal<void()>& signalVisitsChanged() { return visits_.signalChanged(); }

    // Whether visits are recorded and suggested; every write is persisted.
    bool enabled() const { return enabled_.get(); }
    void setEnabled(bool enabled);
    sigc::signal<void()>& signalEnabledChanged() { return enabled_.signalChanged(); }

    // Records one finished page load of a tab.
    void record(std::string_view url, std::optional<std::string_view> title, TabKind kind);
    // The page at `url` named itself after its load was recorded (WebKit reports titles a moment
    // late): its visit takes `title` where record() would have used it. Neither the order nor
    // the count changes.
    void retitle(std::string_view url, std::string_view title, TabKind kind);
    // At most five suggestions for the typed text, best first.
    std::vector<Visit> matches(std::string_view text, TabKind kind) const;
    // Forgets every visit (the switch stays as it is).
    void clear();

private:
    void load();
    void store();

    Defaults* defaults_ = nullptr;
    Observable<std::vector<Visit>> visits_;
    Observable<bool> enabled_{true};
};

}  // namespace brenlo
