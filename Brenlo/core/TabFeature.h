#pragma once

// What a feature keeps for one tab: its state and the code that follows the tab's page. The tab
// owns every feature attached to it and destroys them, last attached first, before its own
// signals and state, so a feature may hold references to the tab it was made for. Another
// feature is reached only through Tab::feature<T>(), never through fields of the tab.

namespace brenlo {

class TabFeature {
public:
    TabFeature() = default;
    virtual ~TabFeature() = default;
    TabFeature(const TabFeature&) = delete;
    TabFeature& operator=(const TabFeature&) = delete;
};

}  // namespace brenlo
