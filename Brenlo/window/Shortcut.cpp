/*
 * Builds a start-page button and wires its click, context menu and icon. The constructor picks one
 * of two forms by whether a bookmark is present: with one, the click and the menu lead to the
 * browser's openBookmark or setBookmarks; without one, the click runs the supplied callback and no
 * menu is attached. Those browser calls can destroy the tile, so the handlers copy what they need
 * first and touch no member afterwards. The popover is parented by hand and has to be unparented
 * before the button goes.
 */
#include "Brenlo/window/Shortcut.h"

#include <algorithm>

#include <gdk/gdk.h>
#include <gdkmm/display.h>
#include <gdkmm/texture.h>
#include <giomm/menu.h>
#include <glibmm/bytes.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/snapshot.h>

#include "Brenlo/address/Address.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/widgets/Symbols.h"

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

// A theme symbol filled with a vertical gradient, cyan at the top to blue at the bottom. The
// symbol's own shape (its alpha) masks the gradient.
class GradientSymbol : public Gtk::Widget {
public:
    GradientSymbol(const char* symbol, int size) {
        set_size_request(size, size);
        set_can_target(false);
        auto theme = Gtk::IconTheme::get_for_display(Gdk::Display::get_default());
        // A symbol without a path on disk, or a file that fails to load, leaves pixbuf_ empty and
        // drawn() false, so buildIcon can use a plain symbol instead.
        auto icon = theme->lookup_icon(symbols::iconName(symbol), size, 1, Gtk::TextDirection::NONE, {});
        if (auto file = icon ? icon->get_file() : nullptr) {
            GErrorHolder error;
            std::string path = file->get_path();
            if (!path.empty())
                pixbuf_ = GObjectPtr<GdkPixbuf>::adopt(
                    gdk_pixbuf_new_from_file_at_size(path.c_str(), size, size, error.out()));
        }
    }
    bool drawn() const { return static_cast<bool>(pixbuf_); }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
        if (!pixbuf_) return;
        int w = gdk_pixbuf_get_width(pixbuf_.get()), h = gdk_pixbuf_get_height(pixbuf_.get());
        // Centres the pixbuf: a widget 33 wide around a pixbuf 27 wide gives x = 3. The gradient
        // runs from this y to y + h, so it spans the symbol and not the whole widget.
        double x = (get_width() - w) / 2.0, y = (get_height() - h) / 2.0;
        graphene_rect_t bounds =
            GRAPHENE_RECT_INIT(0, 0, static_cast<float>(get_width()), static_cast<float>(get_height()));
        std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(gtk_snapshot_append_cairo(snapshot->gobj(), &bounds),
                                                                   cairo_destroy);
        cairo_t* cr = context.get();
        std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> mask(
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy);
        {
            // The inner scope ends drawing into the mask before the mask is used.
            std::unique_ptr<cairo_t, decltype(&cairo_destroy)> maskContext(cairo_create(mask.get()), cairo_destroy);
            gdk_cairo_set_source_pixbuf(maskContext.get(), pixbuf_.get(), 0, 0);
            cairo_paint(maskContext.get());
        }
        std::unique_ptr<cairo_pattern_t, decltype(&cairo_pattern_destroy)> gradient(
            cairo_pattern_create_linear(0, y, 0, y + h), cairo_pattern_destroy);
        cairo_pattern_add_color_stop_rgb(gradient.get(), 0, 0x32 / 255.0, 0xD4 / 255.0, 0xE8 / 255.0);
        cairo_pattern_add_color_stop_rgb(gradient.get(), 1, 0x1C / 255.0, 0x71 / 255.0, 0xD8 / 255.0);
        cairo_set_source(cr, gradient.get());
        cairo_mask_surface(cr, mask.get(), x, y);
    }

private:
    GObjectPtr<GdkPixbuf> pixbuf_;
};

Gtk::Label* textIcon(const std::string& text, const char* cssClass) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->add_css_class(cssClass);
    return label;
}

// The first character of `text`, whole (every byte of its UTF-8 sequence).
std::string firstCharacter(const std::string& text) {
    if (text.empty()) return {};
    const char* start = text.c_str();
    // For "éa", next is two bytes past start and both bytes are returned. A malformed sequence
    // fails validation and yields a single byte.
    const char* next = g_utf8_find_next_char(start, nullptr);
    if (!next || !g_utf8_validate(start, next - start, nullptr)) return text.substr(0, 1);
    return std::string(start, next);
}

// Only the bytes that pass the site-icon validation are drawn.
Glib::RefPtr<Gdk::Texture> siteImage(const Bookmark& bookmark) {
    auto image = bookmark.image();
    if (!image) return {};
    // release() gives up the reference and Glib::wrap takes it over without adding another.
    return Glib::wrap(image.release());
}

// A missing resource becomes a null texture rather than an exception, which lets buildIcon fall
// back to a symbol.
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
    // With ellipsizing on, this keeps a long title from widening the tile; hexpand then gives the
    // caption the width there is.
    caption_.set_max_width_chars(1);
    caption_.set_hexpand(true);
    content_.append(iconBox_);
    content_.append(caption_);
    content_.set_size_request(width, -1);
    set_child(content_);
    // The button's child is a box, not a label, so the accessible name is set explicitly. The -1
    // ends the variadic property list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, caption_.get_text().c_str(),
                                   -1);

    // The Add tile stops here: actions_ and secondaryClick_ stay null and menuAttached_ stays
    // false, which makes detachMenu a no-op for it.
    if (!item_) {
        signal_clicked().connect([add = std::move(add)] {
            if (add) add();
        });
        return;
    }
    signal_clicked().connect([this] {
        // Local copies outlive both the tile and this closure, should the call destroy them.
        auto browser = browser_;
        Bookmark bookmark = *item_;
        // Opening may replace the start page, and this tile with it.
        browser->openBookmark(bookmark, false);
    });
    actions_ = Gio::SimpleActionGroup::create();
    // These names, with the "shortcut" prefix of the group, have to match the menu's detailed
    // action names below.
    actions_->add_action("open-new-tab", [this] { openInNewTab(); });
    actions_->add_action("remove", [this] { remove(); });
    insert_action_group("shortcut", actions_);
    auto menu = Gio::Menu::create();
    menu->append(openInNewTabTitle, "shortcut.open-new-tab");
    menu->append(removeTitle, "shortcut.remove");
    popover_.set_menu_model(menu);
    popover_.set_parent(*this);
    // Records that the popover now needs an unparent() before the button is finalized.
    menuAttached_ = true;
    popover_.set_has_arrow(false);
    secondaryClick_ = Gtk::GestureClick::create();
    secondaryClick_->set_button(GDK_BUTTON_SECONDARY);
    secondaryClick_->signal_pressed().connect([this](int, double x, double y) {
        secondaryClick_->set_state(Gtk::EventSequenceState::CLAIMED);
        // The gesture sits on the tile, which is also the popover's parent, so the click needs no
        // translation: (40.7, 12.2) points the menu at a 1 by 1 rectangle at (40, 12).
        Gdk::Rectangle at(static_cast<int>(x), static_cast<int>(y), 1, 1);
        popover_.set_pointing_to(at);
        popover_.popup();
    });
    add_controller(secondaryClick_);
}

Shortcut::~Shortcut() { detachMenu(); }

// Can be called repeatedly: the flag lets only the first call unparent, so the destructor does
// nothing more after an earlier detach.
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
    // Matches by url alone, so every bookmark with this address goes, duplicates under other
    // titles included. The list is a copy, and the session changes only in setBookmarks.
    std::erase_if(list, [&](const Bookmark& bookmark) { return bookmark.url == url; });
    // The list may rebuild the tiles, this one among them: nothing of `this` after this line.
    browser_->session.setBookmarks(std::move(list));
}

// The order of the tests is the priority: a site image, when the option allows one, wins over the
// built-in icons, and the title's first letter comes last. Each branch sets both icon and
// iconKind_.
void Shortcut::buildIcon(Gtk::Box& box) {
    Gtk::Widget* icon = nullptr;
    if (!item_) {
        iconKind_ = "symbol:plus";
        icon = symbolImage("plus", 21, "shortcut-add");
    } else if (auto texture = browser_->options().siteIcons ? siteImage(*item_) : nullptr) {
        iconKind_ = "image";
        auto* image = Gtk::make_managed<Gtk::Image>(texture);
        image->set_pixel_size(32);
        icon = image;
    } else if (item_->url == Address::playground) {
        iconKind_ = "symbol:point.3.connected.trianglepath.dotted";
        // Owned here until drawn() is known; either the container takes it over through manage, or
        // it is deleted at the end of the branch.
        auto gradient = std::make_unique<GradientSymbol>("point.3.connected.trianglepath.dotted", 27);
        if (gradient->drawn())
            icon = Gtk::manage(gradient.release());
        else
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
        // An empty title gives an empty label and the kind "text:".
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
