#include "Brenlo/core/Preferences.h"

namespace brenlo {

namespace {

Options load(const Defaults& defaults) {
    if (auto stored = defaults.value(std::string(Preferences::key)))
        if (auto options = Options::fromJSON(*stored)) return *options;
    return Options{};
}

}  // namespace

Preferences::Preferences(Defaults& defaults) : defaults_(defaults), options_(load(defaults)) {}

void Preferences::setOptions(Options options) {
    if (!options_.set(std::move(options))) return;
    // An observer may have changed the record again while being told; what is stored must be
    // what is held, so write the current record rather than the one this call brought.
    defaults_.set(std::string(key), options_.get().json());
}

}  // namespace brenlo
