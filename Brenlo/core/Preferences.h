#pragma once

// The app's one store of the user's options. It reads the record once and writes the whole
// record back on every change; a stored record it cannot read entirely is replaced by the
// defaults as a whole (the stored data stays until the first change overwrites it).

#include <functional>
#include <string_view>

#include <sigc++/sigc++.h>

#include "Brenlo/core/Options.h"
#include "Brenlo/platform/Defaults.h"
#include "Brenlo/platform/Observable.h"

namespace brenlo {

class Preferences {
public:
    static constexpr std::string_view key = "browserPreferences.v1";

    // Loads the record from `defaults`; never writes.
    explicit Preferences(Defaults& defaults);
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    Defaults& defaults() const { return defaults_; }

    const Options& options() const { return options_.get(); }
    // An equal record is kept silently; any other is stored, announced, then written whole.
    void setOptions(Options options);
    // Changes one or more fields of the current record, as a whole-record write.
    template <typename Fn>
    void modify(Fn&& fn) {
        Options next = options();
        fn(next);
        setOptions(std::move(next));
    }

    // Called after every change of `options()`.
    sigc::connection observe(std::function<void()> callback) { return options_.observe(std::move(callback)); }
    sigc::signal<void()>& signalChanged() { return options_.signalChanged(); }

private:
    Defaults& defaults_;
    Observable<Options> options_;
};

}  // namespace brenlo
