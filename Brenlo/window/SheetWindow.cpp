/*
 * Hosts a caller's widget in a modal window and sends both the close request and Escape to one
 * callback, closing nothing itself.
 */
#include "Brenlo/window/SheetWindow.h"

#include <gtkmm/eventcontrollerkey.h>

namespace brenlo {

SheetWindow::SheetWindow(Gtk::Window& parent, std::unique_ptr<Gtk::Widget> content, std::function<void()> dismissed,
                         const std::string& title)
    : content_(std::move(content)), dismissed_(std::move(dismissed)) {
    add_css_class("sheet");
    set_title(title.empty() ? std::string(parent.get_title()) : title);
    set_transient_for(parent);
    set_modal(true);
    set_destroy_with_parent(true);
    set_child(*content_);
    // Connected ahead of GTK's default handler, so returning true keeps that handler from closing
    // the window.
    signal_close_request().connect(
        [this] {
            if (dismissed_) dismissed_();
            return true;
        },
        false);
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            if (key != GDK_KEY_Escape) return false;
            if (dismissed_) dismissed_();
            return true;
        },
        false);
    add_controller(keys);
}

SheetWindow::~SheetWindow() {
    dismissed_ = nullptr;
    // The window would otherwise reach for a default button of the content after it is gone.
    unset_default_widget();
    // Detach the content while content_ still owns it; members are destroyed only after this body.
    unset_child();
}

}  // namespace brenlo
