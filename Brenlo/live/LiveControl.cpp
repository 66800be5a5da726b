#include "Brenlo/live/LiveControl.h"

#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/UUID.h"

namespace brenlo {

namespace {
constexpr const char* controlPausedStatus = "Control paused";
}

LiveControl::LiveControl() : generation_(newUUID()) {}

bool LiveControl::steering(const Tab& tab) const {
    auto target = target_.lock();
    return target && target.get() == &tab;
}

void LiveControl::changedTab(const Tab& tab) {
    if (armed_ && !steering(tab)) pause();
}

void LiveControl::navigating(const Tab& tab) {
    // Searches, local listening and reviews only ever run for the steered tab, and none of them
    // can start while no tab is steered: there is nothing to stop for any other tab.
    (void)steering(tab);
}

void LiveControl::hear(const std::string&, long long, long long) {}
void LiveControl::stopListening() {}
void LiveControl::cancelSearch() {}
void LiveControl::input(long long) {}
bool LiveControl::typedSearch(const std::string&, bool) { return false; }
void LiveControl::delegated(const std::string&, std::optional<long long>) {}
void LiveControl::receive(const nlohmann::json&) {}

void LiveControl::pause() {
    generation_ = newUUID();
    paused_ = true;
    status_ = controlPausedStatus;
}

}  // namespace brenlo
