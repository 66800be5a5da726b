#include "Brenlo/passwords/LockwynController.h"
#include "Brenlo/window/NavigationBar.h"

#include <utility>

#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/button.h>

#include "Brenlo/address/Address.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/passwords/Passkeys.h"
#include "Brenlo/platform/Clipboard.h"
#include "Brenlo/platform/UUID.h"
#include "Brenlo/address/Uri.h"
#include "Brenlo/window/BrowserCommands.h"
#include "Brenlo/window/NavigationCommands.h"
#include "Brenlo/window/Shortcuts.h"
#include "Brenlo/widgets/Symbols.h"
#include "Brenlo/window/MenuCommand.h"

namespace brenlo {

namespace {

// The menu command whose shortcut a tooltip names.
std::string command(const char* action) { return std::string("app.") + action; }

constexpr const char* streamToggleSlot = "stream-toggle";

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string lowercase(const std::string& text) {
    gchar* lower = g_ascii_strdown(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = lower;
    g_free(lower);
    return out;
}

std::string hostOf(const std::string& address) {
    auto parsed = Uri::parse(address);
    return parsed ? parsed->host().value_or("") : std::string();
}

void setVisibleIf(Gtk::Widget& widget, bool visible) {
    if (widget.get_visible() != visible) widget.set_visible(visible);
}

// A bookmark's own icon when its bytes pass the site-icon validation; none otherwise.
Glib::RefPtr<Gdk::Texture> bookmarkImage(const Bookmark& bookmark) {
    auto image = bookmark.image();
    if (!image) return {};
    return Glib::wrap(image.release());
}

}  // namespace

NavigationBar::NavigationBar(std::shared_ptr<Browser> browser)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 4),
      browser_(std::move(browser)),
      back_("chevron.left", backHelp, 15, 29, [this] { tab_->goBack(); }),
      forward_("chevron.right", forwardHelp, 15, 29, [this] { tab_->goForward(); }),
      reload_("arrow.clockwise", reloadHelp, 15, 29,
              [this] {
                  if (tab_->loading())
                      tab_->stopLoading();
                  else
                      tab_->reload();
              }),
      area_(Gtk::Orientation::HORIZONTAL, 8),
      field_(prompt),
      password_("key.fill", lockwynHelp, 13, 24,
                [this] {
                    auto& passwords = *browser_->passwords;
                    passwords.close();
                    passwords.bound(*tab_);
                    passwords.presented = true;
                }),
      passkey_("person.badge.key", passkeyHelp, 14, 24, [this] { browser_->showPasskeys = true; }),
      star_("star", bookmarkHelp, 13, 24, [this] { browser_->toggleBookmark(); }),
      stream_(browser_->current().get()),
      actions_(Gio::SimpleActionGroup::create()) {
    add_css_class("navigation-bar");
    set_valign(Gtk::Align::FILL);

    area_.add_css_class("address-area");
    area_.set_hexpand(true);
    area_.set_valign(Gtk::Align::CENTER);
    capsule_.add_css_class("agent-capsule");
    capsule_.set_valign(Gtk::Align::CENTER);
    scheme_.add_css_class("scheme-icon");
    scheme_.add_css_class("dim-label");
    scheme_.set_pixel_size(12);
    field_.set_hexpand(true);
    field_.set_valign(Gtk::Align::CENTER);
    field_.setHistory(&browser_->session.history);
    password_.add_css_class("lockwyn-button");
    password_.setAccessibleLabel(lockwynHelp);
    passkey_.add_css_class("dim-label");
    passkey_.setAccessibleLabel(passkeyLabel);
    area_.append(capsule_);
    area_.append(scheme_);
    area_.append(field_);
    area_.append(password_);
    area_.append(passkey_);
    area_.append(star_);

    for (auto* button : {&bookmarksButton_, &moreButton_}) {
        button->add_css_class("flat");
        button->add_css_class("navigation-menu");
        button->set_valign(Gtk::Align::CENTER);
        button->set_size_request(28, 28);
        button->set_focus_on_click(false);
    }
    // The tooltip would stay over the open menu: none while it is open.
    for (auto [button, popover] : {std::pair<Gtk::MenuButton*, Gtk::Popover*>{&bookmarksButton_, &bookmarksPopover_},
                                   std::pair<Gtk::MenuButton*, Gtk::Popover*>{&moreButton_, &morePopover_}}) {
        popover->signal_show().connect([button] {
            button->set_has_tooltip(false);
            button->trigger_tooltip_query();
        });
        popover->signal_hide().connect([button] { button->set_has_tooltip(true); });
    }
    bookmarksButton_.set_icon_name(symbols::iconName("book"));
    bookmarksButton_.set_tooltip_text(bookmarksHelp);
    gtk_accessible_update_property(GTK_ACCESSIBLE(bookmarksButton_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   bookmarksHelp, -1);
    bookmarksButton_.set_popover(bookmarksPopover_);
    moreButton_.set_icon_name(symbols::iconName("ellipsis"));
    moreButton_.set_tooltip_text(moreHelp);
    gtk_accessible_update_property(GTK_ACCESSIBLE(moreButton_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, moreHelp, -1);
    moreButton_.set_popover(morePopover_);

    append(back_);
    append(forward_);
    append(reload_);
    append(area_);
    append(bookmarksButton_);
    append(moreButton_);

    insert_action_group("nav", actions_);
    buildMoreMenu();
    buildBookmarksMenu();

    auto& session = browser_->session;
    modelConnections_ += browser_->current().observe([this] { followTab(); });
    modelConnections_ += browser_->addressFocusRequest.observe([this] { focusRequested(); });
    modelConnections_ += session.enabled.observe([this] { updateAddressArea(); });
    modelConnections_ += session.bookmarks().observe([this] {
        updateStar();
        buildBookmarksMenu();
    });
    modelConnections_ += session.preferences.observe([this] {
        updateDisplay();
        buildBookmarksMenu();
    });
    modelConnections_ += field_.focused().observe([this] { editingChanged(); });
    field_.signalSubmit().connect([this](const std::string& text) { submit(text); });
    signal_map().connect([this] { refreshTooltips(); });

    showTab(browser_->current().get());
    // The field starts with the display text.
    field_.setText(displayAddress());
    refreshTooltips();
}

NavigationBar::~NavigationBar() { selectAll_.disconnect(); }

std::string NavigationBar::displayAddress() const {
    if (!tab_) return {};
    const std::string& url = tab_->url.get();
    if (browser_->options().fullAddress) return url;
    if (auto web = Address::webURL(url)) {
        std::string host = hostOf(*web);
        if (!host.empty()) return host;
    }
    return url;
}

void NavigationBar::refreshTooltips() {
    back_.setHelp(shortcuts::help(backHelp, command(NavigationCommands::back)));
    forward_.setHelp(shortcuts::help(forwardHelp, command(NavigationCommands::forward)));
    reload_.setHelp(shortcuts::help(reloadHelp, command(NavigationCommands::reload)));
    password_.setHelp(shortcuts::help(lockwynHelp, command(NavigationCommands::lockwyn)));
    star_.setHelp(shortcuts::help(bookmarkHelp, command(NavigationCommands::toggleBookmark)));
    passkey_.setHelp(Passkeys::allowedBySignature() ? passkeyHelp : passkeyUnavailableHelp);
}

void NavigationBar::followTab() {
    const auto& current = browser_->current().get();
    if (current && current != tab_) showTab(current);
}

void NavigationBar::showTab(std::shared_ptr<Tab> tab) {
    tabConnections_.clear();
    tab_ = std::move(tab);
    if (!tab_) return;
    field_.setTab(tab_->id, tab_->kind());
    stream_.setTab(tab_);

    tabConnections_ += tab_->url.observe([this] {
        updateAddressArea();
        updateStar();
        updateDisplay();
        updateMenuActions();
    });
    for (auto* field : {&tab_->back, &tab_->forward, &tab_->showStop})
        tabConnections_ += field->observe([this] { updateButtons(); });
    tabConnections_ += tab_->web.observe([this] {
        updateButtons();
        updateMenuActions();
    });
    updateButtons();
    updateAddressArea();
    updateStar();
    updateMenuActions();

    // A new tab is edited only when someone asked for the address field.
    bool edit = browser_->addressFocusRequest.get().has_value();
    field_.focused() = edit;
    field_.setText(edit ? tab_->url.get() : displayAddress());
}

void NavigationBar::updateButtons() {
    back_.set_sensitive(tab_->back.get());
    forward_.set_sensitive(tab_->forward.get());
    reload_.setSymbol(tab_->showStop.get() ? "xmark" : "arrow.clockwise");
    reload_.set_sensitive(bool(tab_->web.get()));
}

void NavigationBar::updateAddressArea() {
    const std::string& url = tab_->url.get();
    setVisibleIf(capsule_, tab_->agent);
    if (tab_->agent) capsule_.set_text(browser_->session.enabled.get() ? agentLabel : pausedLabel);

    // The icon tells the exact scheme; the sign-in buttons accept any spelling of it.
    schemeSymbol_ = url.empty() ? "magnifyingglass" : startsWith(url, "https://") ? "lock" : "globe";
    scheme_.set_from_icon_name(symbols::iconName(schemeSymbol_));
    bool secure = startsWith(lowercase(url), "https://");
    setVisibleIf(password_, secure && !tab_->agent);
    setVisibleIf(passkey_, secure);
}

void NavigationBar::updateStar() {
    const std::string& url = tab_->url.get();
    bool saved = false;
    for (const auto& bookmark : browser_->session.bookmarks().get()) saved = saved || bookmark.url == url;
    star_.setSymbol(saved ? "star.fill" : "star");
    if (saved) {
        star_.add_css_class("bookmarked");
        star_.remove_css_class("dim-label");
    } else {
        star_.remove_css_class("bookmarked");
        star_.add_css_class("dim-label");
    }
    star_.set_sensitive(!url.empty());
}

void NavigationBar::updateDisplay() {
    if (!tab_ || editing()) return;
    field_.setText(displayAddress());
}

void NavigationBar::editingChanged() {
    bool now = editing();
    if (now == wasEditing_) return;
    wasEditing_ = now;
    if (now) {
        area_.add_css_class("editing");
        // Editing starts from the full address unless the user already typed something else.
        if (address() == displayAddress()) field_.setText(tab_->url.get());
    } else {
        area_.remove_css_class("editing");
        browser_->addressFocusRequest = std::nullopt;
        field_.setText(displayAddress());
    }
}

void NavigationBar::focusRequested() {
    const auto& request = browser_->addressFocusRequest.get();
    if (!request || request == lastRequest_) {
        lastRequest_ = request;
        return;
    }
    lastRequest_ = request;
    if (!editing()) field_.setText(tab_->url.get());
    field_.focused() = true;
    std::string captured = address();
    if (captured.empty()) return;
    // Selected once the field holds the focus, and only while nothing else has changed since.
    selectAll_.disconnect();
    std::string wanted = *request;
    selectAll_ = Glib::signal_idle().connect([this, wanted, captured] {
        if (browser_->addressFocusRequest.get() != wanted || browser_->current().get() != tab_) return false;
        auto* root = get_root();
        GtkWidget* focus = root ? gtk_root_get_focus(root->gobj()) : nullptr;
        if (focus && GTK_IS_EDITABLE(focus) && captured == gtk_editable_get_text(GTK_EDITABLE(focus)))
            gtk_editable_select_region(GTK_EDITABLE(focus), 0, -1);
        return false;
    });
}

void NavigationBar::submit(const std::string& text) {
    browser_->go(text);
    if (GtkWidget* page = GTK_WIDGET(tab_->web.get().get()); page && gtk_widget_get_root(page))
        gtk_widget_grab_focus(page);
}

void NavigationBar::addAction(const char* name, std::function<void()> run) {
    actions_->add_action(name, [run = std::move(run)] { run(); });
}

void NavigationBar::buildMoreMenu() {
    addAction("new-window", [this] {
        if (auto& open = browser_->session.openWindow) open(newUUID());
    });
    addAction("new-tab", [this] { browser_->newPersonalTab(); });
    addAction("home", [this] { browser_->home(); });
    addAction("find", [this] { browser_->showFind = true; });
    addAction("passkeys", [this] { browser_->showPasskeys = true; });
    // Both items only open their panels.
    addAction("live", [this] {
        if (!browser_->showLive.get()) browser_->toggleLive();
    });
    addAction("agents", [this] {
        if (!browser_->showAgents.get()) browser_->toggleAgents();
    });
    addAction("copy-address", [this] { copyText(tab_->url.get()); });
    actions_->add_action_with_parameter(
        "open-bookmark", Glib::VARIANT_TYPE_STRING, [this](const Glib::VariantBase& value) {
            openBookmark(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get());
        });

    moreModel_ = Gio::Menu::create();
    auto open = Gio::Menu::create();
    open->append(newWindowItem, "nav.new-window");
    open->append(newTabItem, "nav.new-tab");
    open->append(homeItem, "nav.home");
    open->append(findItem, "nav.find");
    open->append(passkeysItem, "nav.passkeys");
    open->append(liveItem, "nav.live");
    open->append(agentsItem, "nav.agents");
    moreModel_->append_section(open);
    auto page = Gio::Menu::create();
    auto toggle = Gio::MenuItem::create(StreamToggle::label, "");
    toggle->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create(streamToggleSlot));
    page->append_item(toggle);
    page->append(copyAddressItem, "nav.copy-address");
    page->append(BrowserCommands::settingsTitle, command(BrowserCommands::settings));
    // The application's own About command.
    page->append(aboutItem, command(BrowserCommands::about));
    moreModel_->append_section(page);
    // The application menu is not shown on this desktop: its commands live here too.
    auto application = Gio::Menu::create();
    application->append(checkForUpdatesItem, command(BrowserCommands::checkForUpdates));
    auto quit = Gio::MenuItem::create(quitItem, command(BrowserCommands::quit));
    // The menu shows the key beside the item only when the item names it.
    if (auto app = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default())) {
        auto accels = app->get_accels_for_action(command(BrowserCommands::quit));
        if (!accels.empty()) quit->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create(accels[0]));
    }
    application->append_item(quit);
    moreModel_->append_section(application);
    morePopover_.set_menu_model(moreModel_);
    morePopover_.add_child(stream_, streamToggleSlot);
}

void NavigationBar::updateMenuActions() {
    auto enable = [this](const char* name, bool enabled) {
        if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action(name)))
            action->set_enabled(enabled);
    };
    enable("find", bool(tab_->web.get()));
    enable("copy-address", !tab_->url.get().empty());
}

void NavigationBar::buildBookmarksMenu() {
    const auto& bookmarks = browser_->session.bookmarks().get();
    bool icons = browser_->options().siteIcons;
    bookmarksModel_ = Gio::Menu::create();
    if (bookmarks.empty()) bookmarksModel_->append(noBookmarks, "");
    for (size_t i = 0; i < bookmarks.size(); ++i) {
        auto item = Gio::MenuItem::create(literalMenuLabel(bookmarks[i].title), "");
        item->set_action_and_target("nav.open-bookmark", Glib::Variant<Glib::ustring>::create(bookmarks[i].url));
        item->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create("bookmark-" + std::to_string(i)));
        bookmarksModel_->append_item(item);
    }
    // Menu items of GTK show no icons beside their text, so each bookmark is a row of its own.
    bookmarksPopover_.set_menu_model(bookmarksModel_);
    bookmarkRows_.clear();
    for (size_t i = 0; i < bookmarks.size(); ++i) {
        const auto& bookmark = bookmarks[i];
        auto row = std::make_unique<Gtk::Button>();
        row->add_css_class("flat");
        row->add_css_class("bookmark-row");
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* image = Gtk::make_managed<Gtk::Image>();
        image->set_pixel_size(16);
        auto own = icons ? bookmarkImage(bookmark) : Glib::RefPtr<Gdk::Texture>();
        if (own)
            image->set(own);
        else
            image->set_from_icon_name(symbols::iconName(
                bookmark.url == Address::playground ? "point.3.connected.trianglepath.dotted" : "globe"));
        auto* label = Gtk::make_managed<Gtk::Label>(bookmark.title);
        label->set_halign(Gtk::Align::START);
        label->set_ellipsize(Pango::EllipsizeMode::END);
        label->set_max_width_chars(48);
        box->append(*image);
        box->append(*label);
        row->set_child(*box);
        row->set_action_name("nav.open-bookmark");
        row->set_action_target_value(Glib::Variant<Glib::ustring>::create(bookmark.url));
        row->signal_clicked().connect([this] { bookmarksPopover_.popdown(); });
        bookmarksPopover_.add_child(*row, "bookmark-" + std::to_string(i));
        bookmarkRows_.push_back(std::move(row));
    }
}

void NavigationBar::openBookmark(const std::string& url) {
    for (const auto& bookmark : browser_->session.bookmarks().get()) {
        if (bookmark.url == url) {
            browser_->openBookmark(bookmark, false);
            return;
        }
    }
}

}  // namespace brenlo
