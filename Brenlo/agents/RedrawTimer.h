#pragma once

// Calls a view's redraw on a fixed period while the view is on screen: what it shows can go
// stale by time alone (agents stop being recent, claims run out), with no change to hear. The
// timer starts when the widget is mapped, with one redraw at once, and stops when it is unmapped.

#include <chrono>
#include <functional>

#include <gtkmm/widget.h>

#include "Brenlo/platform/Subscriptions.h"

namespace brenlo {

class RedrawTimer {
public:
    RedrawTimer(Gtk::Widget& widget, std::chrono::milliseconds period, std::function<void()> redraw);
    RedrawTimer(const RedrawTimer&) = delete;
    RedrawTimer& operator=(const RedrawTimer&) = delete;

    bool running() const { return !timer_.empty(); }

private:
    void start();

    std::chrono::milliseconds period_;
    std::function<void()> redraw_;
    Subscriptions timer_;
    Subscriptions widget_;
};

}  // namespace brenlo
