#pragma once

// The red badge beside a tab's title: a dot for attention without a number, else the count as
// WebsiteBadges::label writes it on a red capsule. It keeps its own size whatever the tab's.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

namespace brenlo {

class TabBadge : public Gtk::Box {
public:
    static constexpr const char* dotAccessibleLabel = "Needs attention";
    static constexpr const char* countSuffix = " notifications";
    static constexpr int dotSize = 9;
    static constexpr int minimumSize = 17;

    TabBadge();
    // Shows `value` (a tab's visible badge); 0 hides the badge.
    void setValue(int value);
    int value() const { return value_; }
    // What the badge reads to assistive technology.
    const std::string& accessibleLabel() const { return accessible_; }

private:
    Gtk::Box dot_;
    Gtk::Label count_;
    int value_ = 0;
    std::string accessible_;
};

}  // namespace brenlo
