/*
 * Builds a small form and turns its two fields into a bookmark of the browser's session. Each edit
 * reruns the check that enables the button, while the button and Return in either field both end
 * in the same `add`. That method changes a copy of the bookmark list, hands it back whole and then
 * closes the sheet.
 */
#include "Brenlo/window/AddBookmark.h"

#include <algorithm>

#include "Brenlo/address/Address.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/FaviconCache.h"

namespace brenlo {

AddBookmark::AddBookmark(std::shared_ptr<Browser> browser, std::function<void()> dismiss)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 14), browser_(std::move(browser)), dismiss_(std::move(dismiss)) {
    set_name("add-bookmark");
    add_css_class("add-bookmark");
    set_size_request(width, -1);
    set_margin(24);

    title_.set_text(title);
    title_.add_css_class("title-3");
    title_.set_halign(Gtk::Align::START);
    append(title_);

    for (auto [field, prompt] : {std::pair{&name_, namePrompt}, std::pair{&url_, urlPrompt}}) {
        field->set_placeholder_text(prompt);
        gtk_accessible_update_property(GTK_ACCESSIBLE(field->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, prompt, -1);
        field->signal_changed().connect([this] { update(); });
        // Return is the sheet's default action.
        field->signal_activate().connect([this] { add(); });
        append(*field);
    }
    url_.set_input_purpose(Gtk::InputPurpose::URL);

    cancelButton_.set_label(cancelLabel);
    cancelButton_.signal_clicked().connect([this] {
        if (dismiss_) dismiss_();
    });
    addButton_.set_label(addLabel);
    addButton_.add_css_class("suggested-action");
    addButton_.signal_clicked().connect([this] { add(); });
    buttons_.set_halign(Gtk::Align::END);
    buttons_.append(cancelButton_);
    buttons_.append(addButton_);
    append(buttons_);
    // No change signal has fired yet, so the button's first state is set here: insensitive, as
    // both fields start empty.
    update();
}

std::optional<std::string> AddBookmark::destination(const std::string& url) {
    // Only "://" counts as a sign of a scheme, so text such as "mailto:x" gets https put in front
    // as well. `webURL` then decides whether the result is usable.
    if (url.find("://") != std::string::npos) return Address::webURL(url);
    return Address::webURL("https://" + url);
}

void AddBookmark::update() {
    addButton_.set_sensitive(destination(url_.get_text()).has_value() && !name_.get_text().empty());
}

void AddBookmark::add() {
    auto dest = destination(url_.get_text());
    std::string name = name_.get_text();
    // Return in a field gets here even while the button is insensitive, so the button's two
    // conditions are tested again.
    if (!dest || name.empty()) return;
    auto list = browser_->session.bookmarks().get();
    std::erase_if(list, [&](const Bookmark& bookmark) { return bookmark.url == *dest; });
    std::optional<std::string> icon;
    // The icon comes only from what is cached already; without an origin or a cached icon the
    // bookmark is stored with none.
    if (auto origin = FaviconCache::origin(*dest))
        if (auto cached = browser_->session.personalIcons.cached(*origin)) icon = cached->png;
    list.insert(list.begin(), Bookmark{name, *dest, std::move(icon)});
    browser_->session.setBookmarks(std::move(list));
    if (dismiss_) dismiss_();
}

}  // namespace brenlo
