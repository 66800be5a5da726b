#include "Brenlo/window/BrowserWindow.h"

#include <glibmm/main.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/UUID.h"
#include "Brenlo/window/BrowserView.h"

namespace brenlo {

BrowserWindow::BrowserWindow(BrowserSession& session, std::optional<std::string> ticket, BrowserSession::OpenWindow open)
    : ticket_(std::move(ticket)), open_(std::move(open)), browser_(Browser::create(session)) {
    set_default_size(defaultWidth, defaultHeight);
    set_size_request(minimumWidth, minimumHeight);
    // The view's own header bar is the title bar; an empty, hidden one stands in for GTK's.
    set_titlebar(hiddenTitleBar_);
    hiddenTitleBar_.set_visible(false);
    view_ = std::make_unique<BrowserView>(browser_);
    set_child(*view_);
    currentChanged_ = browser_->current().observe([this] { followCurrentTab(); });
    followCurrentTab();
    // Bound once the window is on screen, from the main loop, so that the window the model
    // binds to is the one it was shown in.
    signal_map().connect([this] { Glib::signal_idle().connect_once(sigc::mem_fun(*this, &BrowserWindow::bind)); });
}

BrowserWindow::~BrowserWindow() {
    unset_child();
    view_.reset();
    currentChanged_.disconnect();
    titleChanged_.disconnect();
}

void BrowserWindow::bind() {
    if (!get_mapped()) return;
    browser_->attach(GTK_WINDOW(gobj()), ticket_, open_);
    // A window opened without a ticket (the first one of a launch) starts like any other new
    // window: typing goes into the address field of its start page, not to whichever button
    // GTK would focus first.
    const auto& tab = browser_->current().get();
    if (!ticket_ && tab && !tab->web.get() && !tab->agent && !browser_->addressFocusRequest.get())
        browser_->addressFocusRequest = newUUID();
}

void BrowserWindow::followCurrentTab() {
    titleChanged_.disconnect();
    const auto& tab = browser_->current().get();
    if (!tab) return;
    std::weak_ptr<Tab> weak = tab;
    auto update = [this, weak] {
        if (auto t = weak.lock()) set_title(t->title.get());
    };
    titleChanged_ = tab->title.observe(update);
    update();
}

}  // namespace brenlo
