#include "Brenlo/agents/PointerFeatures.h"

#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"

namespace brenlo::pointer {

void install(BrowserSession& session) { session.tabFeatures.add("pointer", attachTab); }

void attachTab(Tab& tab) {
    // The tab owns its signals, so these end with it.
    tab.pageCommitted.connect([&tab] {
        if (tab.cursor.get()) tab.showPointer(std::nullopt);
    });
    tab.pageGone.connect([&tab] { tab.showPointer(std::nullopt); });
}

}  // namespace brenlo::pointer
