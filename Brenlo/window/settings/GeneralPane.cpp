/*
 * Edits the appearance and home options in place and offers the current page's address as the
 * homepage. Controls write through preferences.modify(), and the change signal brings the result
 * back to follow(), which sets the widgets again. Handlers on widgets that follow() sets compare
 * with the stored option first, so a refresh doesn't write back. A second chain,
 * watchCurrentPage(), tracks the active window, its current tab and that tab's address to decide
 * whether the button can be pressed.
 */
#include "Brenlo/window/settings/GeneralPane.h"

#include <gtkmm/box.h>

#include "Brenlo/address/Address.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/widgets/SegmentedChoice.h"

namespace brenlo {

GeneralPane::GeneralPane(BrowserSession& session) : session_(session) {
    auto& preferences = session_.preferences;
    buildAppearance();

    GtkWidget* home = rows_.group(nullptr);
    windowHome = &startPicker(home, windowHomeTitle, &Options::windowHome);
    tabHome = &startPicker(home, tabHomeTitle, &Options::tabHome);
    homepage = Gtk::make_managed<Gtk::Entry>();
    homepage->set_placeholder_text(homepagePrompt);
    homepage->set_size_request(homepageWidth, -1);
    homepage->set_text(preferences.options().homepage);
    // The signal also fires when follow() sets the text; the comparison ends that round trip,
    // since the text then equals the option.
    homepage->signal_changed().connect([this] {
        std::string text = homepage->get_text();
        if (text != session_.preferences.options().homepage)
            session_.preferences.modify([&](Options& o) { o.homepage = text; });
    });
    rows_.row(home, homepageTitle, *homepage);
    currentPage = &rows_.button(home, currentPageTitle, [this] {
        // The address is read again at the press rather than remembered, and without one the
        // homepage is left as it was.
        if (auto url = personalURL(session_)) session_.preferences.modify([&](Options& o) { o.homepage = *url; });
    });
    warning = &rows_.footer(home, homeWarning);
    warning->remove_css_class("dim-label");
    warning->add_css_class("warning");

    GtkWidget* start = rows_.group(nullptr);
    shortcuts = &rows_.option(start, shortcutsTitle, preferences, &Options::shortcuts);

    rows_.keep(preferences.signalChanged().connect([this] { follow(); }));
    rows_.keep(session_.active.signalChanged().connect([this] { watchCurrentPage(); }));
    watchCurrentPage();
    follow();
}

// These two connections are replaced as windows and tabs change, so they are held outside rows_
// and cut by hand. Their slots capture this, and destroying a sigc::connection doesn't disconnect
// it.
GeneralPane::~GeneralPane() {
    current_.disconnect();
    address_.disconnect();
}

void GeneralPane::buildAppearance() {
    GtkWidget* group = rows_.group(nullptr);
    auto* linked = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    linked->add_css_class("linked");
    segmentedChoice::group(*linked, appearanceTitle);
    for (std::size_t i = 0; i < browserAppearance::allCases.size(); ++i) {
        BrowserAppearance value = browserAppearance::allCases[i];
        auto* button = Gtk::make_managed<Gtk::ToggleButton>(std::string(browserAppearance::rawValue(value)));
        segmentedChoice::choice(*button);
        // The first button anchors the group, so turning one on turns the others off.
        if (i > 0) button->set_group(*appearance[0]);
        // Moving from one button to another toggles both, the old one off and the new one on;
        // testing get_active() lets only the new one store its value.
        button->signal_toggled().connect([this, button, value] {
            if (button->get_active() && session_.preferences.options().appearance != value)
                session_.preferences.modify([&](Options& o) { o.appearance = value; });
        });
        // Slot i holds the button for allCases[i]; follow() relies on that pairing to find the
        // button to activate.
        appearance[i] = button;
        linked->append(*button);
    }
    rows_.row(group, appearanceTitle, *linked);
}

// Maps the boolean option to the order of the two choices: false is entry 0, the Start Page, and
// true is entry 1, the homepage.
Gtk::DropDown& GeneralPane::startPicker(GtkWidget* group, const char* title, bool Options::*field) {
    return rows_.picker(
        group, title, {startPageChoice, homepageChoice},
        [this, field] { return session_.preferences.options().*field ? 1u : 0u; },
        [this, field](unsigned chosen) { session_.preferences.modify([&](Options& o) { o.*field = chosen == 1; }); },
        session_.preferences.signalChanged());
}

void GeneralPane::follow() {
    const Options& options = session_.preferences.options();
    for (std::size_t i = 0; i < appearance.size(); ++i)
        if (browserAppearance::allCases[i] == options.appearance) appearance[i]->set_active(true);
    // Replacing the text while the user types would move the cursor, so only a different text is set.
    if (std::string(homepage->get_text()) != options.homepage) homepage->set_text(options.homepage);
    warning->set_visible(showsHomeWarning(options));
}

void GeneralPane::watchCurrentPage() {
    // Each run starts by dropping the old connections, so a window or tab left behind no longer
    // drives the button.
    current_.disconnect();
    address_.disconnect();
    auto update = [this] { currentPage->set_sensitive(bool(personalURL(session_))); };
    if (Browser* window = session_.active.get()) {
        current_ = window->current().signalChanged().connect([this] { watchCurrentPage(); });
        // The signal keeps its own copy of update, whose only capture is this, so it can run after
        // this function has returned.
        if (const auto& tab = window->current().get()) address_ = tab->url.signalChanged().connect(update);
    }
    // Also runs when there is no window or tab, which greys the button out.
    update();
}

bool GeneralPane::showsHomeWarning(const Options& options) {
    // With no usable home(), both switches off and an empty homepage give false; typing "x" alone
    // makes the last term true and shows the warning.
    return !options.home() && (options.windowHome || options.tabHome || !options.homepage.empty());
}

std::optional<std::string> GeneralPane::personalURL(BrowserSession& session) {
    Browser* window = session.active.get();
    if (!window) return std::nullopt;
    const auto& tab = window->current().get();
    if (!tab || tab->agent) return std::nullopt;
    return Address::webURL(tab->url.get());
}

}  // namespace brenlo
