#include "Brenlo/window/Shortcut.h"

#include <algorithm>

#include <gdkmm/texture.h>
#include <giomm/menu.h>
#include <glibmm/bytes.h>
#include <gtkmm/image.h>

#include "Brenlo/core/Address.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/window/Symbols.h"

namespace brenlo {

namespace {

constexpr const char* gitHubURL = "https://github.com";
constexpr const char* wikipediaURL = "https://www.wikipedia.org";
constexpr const char* hackerNewsURL = "https://news.ycombinator.com";

Gtk::Image* symbolImage(const char* symbol, int size, const char* cssClass) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(symbols::iconName(symbol));
    image->set_pixel_size(size);
    image->add_css_class(cssClass);
    return image;
}

Gtk::Label* textIcon(const std::string& text, const char* cssClass) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->add_css_class(cssClass);
    return label;
}

// The first character of `text`, whole (every byte of its UTF-8 sequence).
std::string firstCharacter(const std::string& text) {
    if (text.empty()) return {};
    const char* start = text.c_str();
    const char* next = g_utf8_find_next_char(start, nullptr);
    if (!next || !g_utf8_validate(start, next - start, nullptr)) return text.substr(0, 1);
    return std::string(start, next);
}

Glib::RefPtr<Gdk::Texture> decode(const std::string& png) {
    try {
        return Gdk::Texture::create_from_bytes(Glib::Bytes::create(png.data(), png.size()));
    } catch (const Glib::Error&) {
        return {};
    }
}

Glib::RefPtr<Gdk::Texture> gitHubImage() {
    try {
        return Gdk::Texture::create_from_resource(Shortcut::gitHubResource);
    } catch (const Glib::Error&) {
        return {};
    }
}

}  // namespace

Shortcut::Shortcut(std::shared_ptr<Browser> browser, std::optional<Bookmark> item, std::function<void()> add)
    : browser_(std::move(browser)), item_(std::move(item)) {
    set_has_frame(false);
    set_focus_on_click(false);
    add_css_class("shortcut");
    set_size_request(width, -1);
    set_valign(Gtk::Align::START);

    iconBox_.add_css_class("shortcut-icon");
    iconBox_.set_size_request(54, 54);
    iconBox_.set_halign(Gtk::Align::CENTER);
    buildIcon(iconBox_);
    caption_.set_text(item_ ? item_->title : addCaption);
    caption_.add_css_class("shortcut-caption");
    caption_.set_single_line_mode(true);
    caption_.set_ellipsize(Pango::EllipsizeMode::END);
    caption_.set_max_width_chars(1);
    caption_.set_hexpand(true);
    content_.append(iconBox_);
    content_.append(caption_);
    content_.set_size_request(width, -1);
    set_child(content_);
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, caption_.get_text().c_str(),
                                   -1);

    if (!item_) {
        signal_clicked().connect([add = std::move(add)] {
            if (add) add();
        });
        return;
    }
    signal_clicked().connect([this] {
        auto browser = browser_;
        Bookmark bookmark = *item_;
        // Opening may replace the start page, and this tile with it.
        browser->openBookmark(bookmark, false);
    });
    actions_ = Gio::SimpleActionGroup::create();
    actions_->add_action("open-new-tab", [this] { openInNewTab(); });
    actions_->add_action("remove", [this] { remove(); });
    insert_action_group("shortcut", actions_);
    auto menu = Gio::Menu::create();
    menu->append(openInNewTabTitle, "shortcut.open-new-tab");
    menu->append(removeTitle, "shortcut.remove");
    popover_.set_menu_model(menu);
    popover_.set_parent(*this);
    menuAttached_ = true;
    popover_.set_has_arrow(false);
    secondaryClick_ = Gtk::GestureClick::create();
    secondaryClick_->set_button(GDK_BUTTON_SECONDARY);
    secondaryClick_->signal_pressed().connect([this](int, double x, double y) {
        secondaryClick_->set_state(Gtk::EventSequenceState::CLAIMED);
        Gdk::Rectangle at(static_cast<int>(x), static_cast<int>(y), 1, 1);
        popover_.set_pointing_to(at);
        popover_.popup();
    });
    add_controller(secondaryClick_);
}

Shortcut::~Shortcut() { detachMenu(); }

void Shortcut::detachMenu() {
    if (!menuAttached_) return;
    menuAttached_ = false;
    popover_.unparent();
}

void Shortcut::openInNewTab() {
    if (!item_) return;
    auto browser = browser_;
    Bookmark bookmark = *item_;
    browser->openBookmark(bookmark, true);
}

void Shortcut::remove() {
    if (!item_) return;
    std::string url = item_->url;
    auto list = browser_->session.bookmarks().get();
    std::erase_if(list, [&](const Bookmark& bookmark) { return bookmark.url == url; });
    // The list may rebuild the tiles, this one among them: nothing of `this` after this line.
    browser_->session.setBookmarks(std::move(list));
}

void Shortcut::buildIcon(Gtk::Box& box) {
    Gtk::Widget* icon = nullptr;
    if (!item_) {
        iconKind_ = "symbol:plus";
        icon = symbolImage("plus", 21, "shortcut-add");
    } else if (auto texture = browser_->options().siteIcons && item_->iconPNG ? decode(*item_->iconPNG) : nullptr) {
        iconKind_ = "image";
        auto* image = Gtk::make_managed<Gtk::Image>(texture);
        image->set_pixel_size(32);
        icon = image;
    } else if (item_->url == Address::playground) {
        iconKind_ = "symbol:point.3.connected.trianglepath.dotted";
        icon = symbolImage("point.3.connected.trianglepath.dotted", 27, "shortcut-playground");
    } else if (item_->url == gitHubURL) {
        if (auto image = gitHubImage()) {
            iconKind_ = "gitHub";
            auto* picture = Gtk::make_managed<Gtk::Image>(image);
            picture->set_pixel_size(31);
            icon = picture;
        } else {
            iconKind_ = "symbol:terminal.fill";
            icon = symbolImage("terminal.fill", 27, "shortcut-terminal");
        }
    } else if (item_->url == wikipediaURL) {
        iconKind_ = "text:W";
        icon = textIcon("W", "shortcut-wikipedia");
    } else if (item_->url == hackerNewsURL) {
        iconKind_ = "text:Y";
        icon = textIcon("Y", "shortcut-hacker-news");
        icon->set_size_request(30, 30);
    } else {
        std::string letter = firstCharacter(item_->title);
        iconKind_ = "text:" + letter;
        icon = textIcon(letter, "shortcut-letter");
    }
    icon->set_halign(Gtk::Align::CENTER);
    icon->set_valign(Gtk::Align::CENTER);
    icon->set_hexpand(true);
    icon->set_vexpand(true);
    box.append(*icon);
}

}  // namespace brenlo
