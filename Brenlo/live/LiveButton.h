#pragma once

// The top bar's Live button: pressing it toggles the window's Live panel, and at a glance it
// tells whether a call runs in the window, whether its microphone is muted and whether a tab is
// shared. It owns no state: it reads the window and its call and redraws when they change.

#include <functional>
#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "Brenlo/live/LiveButtonModel.h"
#include "Brenlo/platform/Subscriptions.h"

namespace brenlo {

class Browser;

class LiveButton : public Gtk::Button {
public:
    // `height` is what the top bar gives; `shortcut` reads the label of the panel toggle's key
    // binding, which the window layer owns.
    LiveButton(std::shared_ptr<Browser> browser, int height, std::function<std::string()> shortcut);
    ~LiveButton() override;

    // What the button shows now.
    const LiveButtonModel::Look& look() const { return look_; }

private:
    void refresh();

    std::shared_ptr<Browser> browser_;
    std::function<std::string()> shortcut_;
    LiveButtonModel::Look look_;
    Subscriptions model_;
    Gtk::Box content_{Gtk::Orientation::HORIZONTAL};
    Gtk::Image symbol_;
    Gtk::Label title_;
};

}  // namespace brenlo
