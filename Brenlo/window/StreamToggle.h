#pragma once

// The "Keep WebRTC Active" switch of one tab: while it is on, the window keeps the tab's page
// running behind the current tab. Shown in the navigation bar's More menu and the tab's
// context menu.

#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

namespace brenlo {

class Tab;

class StreamToggle : public Gtk::Box {
public:
    static constexpr const char* label = "Keep WebRTC Active";
    static constexpr const char* help =
        "Keep this page running when switching tabs. May use extra power and continue audio.";

    explicit StreamToggle(std::shared_ptr<Tab> tab);
    ~StreamToggle() override;

    const std::shared_ptr<Tab>& tab() const { return tab_; }
    // Shows and switches `tab` instead.
    void setTab(std::shared_ptr<Tab> tab);

    Gtk::Switch& toggle() { return switch_; }

private:
    void update();

    std::shared_ptr<Tab> tab_;
    Gtk::Label label_;
    Gtk::Switch switch_;
    sigc::connection keepChanged_;
    sigc::connection webChanged_;
    bool updating_ = false;
};

}  // namespace brenlo
