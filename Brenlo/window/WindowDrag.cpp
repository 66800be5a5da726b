/*
 * Lays one child over its whole area and queues a measurement of the surrounding header bar after
 * each allocation. Sizing is passed through to the child, and a successful measurement goes to
 * report_.
 */
#include "Brenlo/window/WindowDrag.h"

#include <glibmm/main.h>
#include <gtkmm/headerbar.h>

namespace brenlo {

WindowDrag::WindowDrag(std::function<void(TitleBarMetrics)> report) : report_(std::move(report)) {}

WindowDrag::~WindowDrag() {
    if (child_) child_->unparent();
}

// child_ is a plain pointer that the destructor still uses, so the child must stay alive while it
// is set.
void WindowDrag::setChild(Gtk::Widget& child) {
    if (child_) child_->unparent();
    child_ = &child;
    child.set_parent(*this);
}

Gtk::SizeRequestMode WindowDrag::get_request_mode_vfunc() const {
    return child_ ? child_->get_request_mode() : Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void WindowDrag::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                               int& minimumBaseline, int& naturalBaseline) const {
    minimum = natural = 0;
    // -1 means no baseline; these values stand when the child is missing or hidden.
    minimumBaseline = naturalBaseline = -1;
    if (child_ && child_->get_visible())
        child_->measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
}

void WindowDrag::size_allocate_vfunc(int width, int height, int baseline) {
    if (child_ && child_->get_visible()) child_->size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
    // Reported from the main loop, so that the geometry is not changed in the middle of a layout
    // pass; the slot dies with this widget.
    Glib::signal_timeout().connect_once(sigc::mem_fun(*this, &WindowDrag::measure), 0);
}

void WindowDrag::measure() {
    auto* header = dynamic_cast<Gtk::HeaderBar*>(get_ancestor(GTK_TYPE_HEADER_BAR));
    if (!header || !report_) return;
    // Without a measurement nothing is reported, so the receiver is not told that the band has
    // gone.
    if (auto metrics = TitleBarMetrics::measured(*header)) report_(*metrics);
}

}  // namespace brenlo
