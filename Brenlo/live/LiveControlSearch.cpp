#include "Brenlo/live/LiveControl.h"

#include "Brenlo/core/Tab.h"

// Live's own video-site searches: the caller's words or typed text become a search the browser
// runs itself in the controlled tab.

namespace brenlo {

void LiveControl::cancelSearch() {
    searchTask.cancel();
    searchScope.reset();
    searchWords.clear();
}

void LiveControl::hearSearch(const std::string&, const TurnRef&, const std::shared_ptr<Tab>&) { cancelSearch(); }

bool LiveControl::search(const std::string&, bool, const TurnRef&, const std::shared_ptr<Tab>&, const Scope&) {
    return false;
}

bool LiveControl::typedSearch(const std::string&, bool) { return false; }

}  // namespace brenlo
