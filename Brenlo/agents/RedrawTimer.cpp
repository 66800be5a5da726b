/*
 * Ties a repeating GLib timeout to a widget's map and unmap signals.
 */
#include "Brenlo/agents/RedrawTimer.h"

#include <glibmm/main.h>

namespace brenlo {

RedrawTimer::RedrawTimer(Gtk::Widget& widget, std::chrono::milliseconds period, std::function<void()> redraw)
    : period_(period), redraw_(std::move(redraw)) {
    widget_ += widget.signal_map().connect([this] { start(); });
    widget_ += widget.signal_unmap().connect([this] { timer_.clear(); });
    // A widget already mapped would send no signal to begin with.
    if (widget.get_mapped()) start();
}

void RedrawTimer::start() {
    // Clearing first keeps a repeated start from leaving two timeouts running.
    timer_.clear();
    timer_ += Glib::signal_timeout().connect(
        [this] {
            redraw_();
            return true;
        },
        static_cast<unsigned>(period_.count()));
    redraw_();
}

}  // namespace brenlo
