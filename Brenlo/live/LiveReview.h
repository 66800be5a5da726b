#pragma once

// The review card: while the model waits for the user's approval of a sensitive browser action
// it takes the place of the Live panel's captions, shows the site, the action and its details
// exactly as the review holds them, and offers "Deny" and "Allow Once". No key answers a review:
// neither button takes the focus, is the window's default or has an access key, so only a
// deliberate click does. A long detail scrolls inside the card; the title and the buttons stay.

#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "Brenlo/live/LiveControl.h"

namespace brenlo {

class LiveReview : public Gtk::Box {
public:
    // Answers through `control`, which outlives the card.
    explicit LiveReview(LiveControl& control);

    // Shows `review` in place of whatever the card showed.
    void show(const LiveControl::Review& review);

private:
    void answer(bool approved);

    LiveControl& control_;
    // The review on screen: an answer always names it.
    std::optional<std::string> shown_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Label site_;
    Gtk::Label action_;
    Gtk::Label detail_;
    Gtk::Button deny_;
    Gtk::Button allow_;
};

}  // namespace brenlo
