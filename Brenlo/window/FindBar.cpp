#include "Brenlo/window/FindBar.h"

#include <utility>

#include <gtkmm/shortcutcontroller.h>
#include <webkit/webkit.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Guarded.h"

namespace brenlo {

namespace {

constexpr int spacing = 6;
constexpr int padding = 6;
constexpr int fieldWidth = 225;
constexpr double symbolSize = 15;
constexpr double buttonSide = 29;
// Enough for any page a person searches; the count itself is not shown.
constexpr guint maxMatches = 1000;
constexpr const char* nextKey = "F3";
constexpr const char* previousKey = "<Shift>F3";

}  // namespace

FindBar::FindBar(std::shared_ptr<Browser> browser, std::shared_ptr<Tab> tab)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, spacing),
      browser_(std::move(browser)),
      tab_(std::move(tab)),
      previous_("chevron.up", previousHelp, symbolSize, buttonSide, [this] { find(true); }),
      next_("chevron.down", nextHelp, symbolSize, buttonSide, [this] { find(false); }),
      dismiss_("xmark", dismissHelp, symbolSize, buttonSide, [this] { browser_->showFind = false; }) {
    add_css_class("find-bar");
    set_margin(padding);
    spacer_.set_hexpand(true);
    missingLabel_.set_name("find-missing");
    missingLabel_.add_css_class("dim-label");
    missingLabel_.set_visible(false);
    field_.set_name("find-field");
    field_.set_size_request(fieldWidth, -1);
    field_.set_valign(Gtk::Align::CENTER);
    g_object_set(field_.gobj(), "placeholder-text", placeholder, nullptr);
    previous_.set_name("find-previous");
    next_.set_name("find-next");
    dismiss_.set_name("find-dismiss");

    field_.signal_changed().connect([this] { term_ = field_.get_text(); });
    field_.signal_activate().connect([this] { find(false); });
    // The search field's own keys for the next and previous match (Ctrl+G, Shift+Ctrl+G).
    field_.signal_next_match().connect([this] { find(false); });
    field_.signal_previous_match().connect([this] { find(true); });
    // F3 and Shift+F3 anywhere in the window while the bar is open, the page included.
    auto keys = Gtk::ShortcutController::create();
    keys->set_scope(Gtk::ShortcutScope::GLOBAL);
    keys->set_propagation_phase(Gtk::PropagationPhase::BUBBLE);
    for (auto [accel, backwards] : {std::pair{nextKey, false}, std::pair{previousKey, true}}) {
        keys->add_shortcut(Gtk::Shortcut::create(
            Gtk::ShortcutTrigger::parse_string(accel),
            Gtk::CallbackAction::create([this, backwards](Gtk::Widget&, const Glib::VariantBase&) {
                find(backwards);
                return true;
            })));
    }
    add_controller(keys);
    // The search field's stop-search is its Escape key.
    field_.signal_stop_search().connect([this] { browser_->showFind = false; });
    // Shown means typing goes straight into the field.
    signal_map().connect([this] { field_.grab_focus(); });

    append(spacer_);
    append(missingLabel_);
    append(field_);
    append(previous_);
    append(next_);
    append(dismiss_);
}

FindBar::~FindBar() {
    if (searchedView_) {
        // Closing the bar takes the page's match highlight with it.
        webkit_find_controller_search_finish(webkit_web_view_get_find_controller(searchedView_));
        forgetView();
    }
    if (currentStyle_) webkit_user_style_sheet_unref(std::exchange(currentStyle_, nullptr));
}

void FindBar::markCurrent(bool on) {
    if (!searchedView_) return;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(searchedView_);
    if (!on) {
        if (currentStyle_) webkit_user_content_manager_remove_style_sheet(content, currentStyle_);
        return;
    }
    if (!currentStyle_) {
        std::string css = std::string("::selection { background-color: ") + currentMatchBackground +
                          " !important; color: " + currentMatchText + " !important; }";
        currentStyle_ = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    }
    // Removed first, so that it is in the page once however often a search starts.
    webkit_user_content_manager_remove_style_sheet(content, currentStyle_);
    webkit_user_content_manager_add_style_sheet(content, currentStyle_);
}

void FindBar::forgetView() {
    markCurrent(false);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(searchedView_), this);
    g_object_remove_weak_pointer(G_OBJECT(searchedView_), reinterpret_cast<gpointer*>(&searchedView_));
    searchedView_ = nullptr;
}

void FindBar::setMissing(bool missing) {
    missing_ = missing;
    missingLabel_.set_visible(missing);
}

void FindBar::find(bool backwards) {
    WebKitWebView* web = tab_ ? tab_->web.get().get() : nullptr;
    if (!web) return;
    WebKitFindController* controller = webkit_web_view_get_find_controller(web);
    if (searchedView_ != web) {
        // The tab got a new web view since the last search. The old one is only watched, not
        // kept: a page that goes away while the bar is open simply drops out of it.
        if (searchedView_) forgetView();
        searched_.clear();
        searchedView_ = web;
        g_object_add_weak_pointer(G_OBJECT(web), reinterpret_cast<gpointer*>(&searchedView_));
        g_signal_connect_swapped(
            controller, "found-text",
            G_CALLBACK(+[](FindBar* self, guint) { guarded("found-text", [&] { self->setMissing(false); }); }), this);
        g_signal_connect_swapped(
            controller, "failed-to-find-text",
            G_CALLBACK(+[](FindBar* self) { guarded("failed-to-find-text", [&] { self->setMissing(true); }); }), this);
    }
    if (term_.empty()) {
        // Nothing to look for: the page keeps no old highlight, and there is no answer to show.
        webkit_find_controller_search_finish(controller);
        markCurrent(false);
        return;
    }
    // The controller keeps the text of an earlier bar too; only this bar's own search continues.
    if (term_ == searched_) {
        if (backwards)
            webkit_find_controller_search_previous(controller);
        else
            webkit_find_controller_search_next(controller);
        return;
    }
    guint32 options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    if (backwards) options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
    searched_ = term_;
    markCurrent(true);
    webkit_find_controller_search(controller, term_.c_str(), options, maxMatches);
}

}  // namespace brenlo
