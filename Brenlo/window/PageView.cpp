#include "Brenlo/window/PageView.h"

#include <glibmm/main.h>
#include <webkit/webkit.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo {

PageView::PageView(const std::shared_ptr<Tab>& tab, bool selected) : tab_(tab) {
    add_css_class("page-view");
    set_hexpand(true);
    set_vexpand(true);
    set_can_target(false);
    if (tab && tab->web.get()) {
        auto* web = GTK_WIDGET(tab->web.get().get());
        // A web view moved in from another window may still be in a host there.
        if (gtk_widget_get_parent(web)) gtk_widget_unparent(web);
        gtk_widget_set_parent(web, GTK_WIDGET(gobj()));
        // Tab from the window lands on the page as a whole, never on the web view's inner
        // widgets; inside, the page moves the keyboard along its own controls.
        for (GtkWidget* inner = gtk_widget_get_first_child(web); inner; inner = gtk_widget_get_next_sibling(inner))
            gtk_widget_set_can_focus(inner, FALSE);
        queue_resize();
        // Read out by the page's title, not by the web view's class.
        title_ += tab->title.observe([this] { nameAfterTitle(); });
        nameAfterTitle();
    }
    set_can_focus(false);
    setSelected(selected);
}

PageView::~PageView() {
    if (GtkWidget* web = hosted()) gtk_widget_unparent(web);
}

GtkWidget* PageView::hosted() const {
    GtkWidget* child = gtk_widget_get_first_child(const_cast<GtkWidget*>(GTK_WIDGET(gobj())));
    return child && WEBKIT_IS_WEB_VIEW(child) ? child : nullptr;
}

void PageView::nameAfterTitle() {
    auto tab = tab_.lock();
    GtkWidget* web = hosted();
    if (!tab || !web) return;
    gtk_accessible_update_property(GTK_ACCESSIBLE(web), GTK_ACCESSIBLE_PROPERTY_LABEL, tab->title.get().c_str(), -1);
}

void PageView::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    // An unselected page lies behind the current one: pointer events pass through it, the
    // keyboard's Tab passes it by and assistive technologies skip it.
    set_can_target(selected);
    set_can_focus(selected);
    gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, !selected, -1);
    auto tab = tab_.lock();
    if (!selected || !tab || !tab->web.get()) return;
    std::weak_ptr<Tab> weakTab = tab;
    std::shared_ptr<GWeakRef> weakWeb(new GWeakRef, [](GWeakRef* ref) {
        g_weak_ref_clear(ref);
        delete ref;
    });
    g_weak_ref_init(weakWeb.get(), tab->web.get().get());
    // On the next turn, so that a focus request made in the same turn (a new tab asking for the
    // address field) wins.
    Glib::signal_timeout().connect_once(
        [weakTab, weakWeb] {
            auto view = adopt(static_cast<WebKitWebView*>(g_weak_ref_get(weakWeb.get())));
            auto tab = weakTab.lock();
            if (!view || !tab) return;
            auto owner = tab->browser.lock();
            if (!owner || owner->current().get() != tab || owner->addressFocusRequest.get()) return;
            gtk_widget_grab_focus(GTK_WIDGET(view.get()));
        },
        0);
}

Gtk::SizeRequestMode PageView::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void PageView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                             int& naturalBaseline) const {
    // The page takes whatever space the window gives it and asks for none.
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

void PageView::size_allocate_vfunc(int width, int height, int baseline) {
    GtkWidget* web = hosted();
    if (!web || width <= 0 || height <= 0) return;
    gtk_widget_allocate(web, width, height, baseline, nullptr);
}

}  // namespace brenlo
