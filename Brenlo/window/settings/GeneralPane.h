#pragma once

// The General pane of Settings: appearance, what new windows and tabs open with, the homepage,
// and the bookmark shortcuts of the start page.

#include <array>
#include <optional>
#include <string>

#include <gtkmm/entry.h>
#include <gtkmm/togglebutton.h>

#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/window/settings/SettingsRows.h"

namespace brenlo {

class GeneralPane {
public:
    static constexpr const char* appearanceTitle = "Appearance";
    static constexpr const char* windowHomeTitle = "New windows open with";
    static constexpr const char* tabHomeTitle = "New tabs open with";
    static constexpr const char* startPageChoice = "Start Page";
    static constexpr const char* homepageChoice = "Homepage";
    static constexpr const char* homepageTitle = "Homepage";
    static constexpr const char* homepagePrompt = "https://example.com";
    static constexpr int homepageWidth = 310;
    static constexpr const char* currentPageTitle = "Set to Current Page";
    static constexpr const char* shortcutsTitle = "Show bookmark shortcuts on the Start Page";
    static constexpr const char* homeWarning =
        "Enter an HTTP or HTTPS address. Until then, Brenlo opens the Start Page.";

    explicit GeneralPane(BrowserSession& session);
    ~GeneralPane();
    GeneralPane(const GeneralPane&) = delete;
    GeneralPane& operator=(const GeneralPane&) = delete;

    GtkWidget* page() const { return rows_.page(); }

    // Whether the homepage warning shows: the homepage gives no address while something would
    // use it or something was typed (blanks count).
    static bool showsHomeWarning(const Options& options);
    // The address of the current tab of the most recently active window, when it is a personal
    // tab with a web address.
    static std::optional<std::string> personalURL(BrowserSession& session);

    // The controls, in pane order (for tests and accessibility checks).
    std::array<Gtk::ToggleButton*, 3> appearance{};
    Gtk::DropDown* windowHome = nullptr;
    Gtk::DropDown* tabHome = nullptr;
    Gtk::Entry* homepage = nullptr;
    Gtk::Button* currentPage = nullptr;
    Gtk::Label* warning = nullptr;
    Gtk::Switch* shortcuts = nullptr;

private:
    void buildAppearance();
    Gtk::DropDown& startPicker(GtkWidget* group, const char* title, bool Options::*field);
    void follow();
    // Watches the active window, its current tab and that tab's address for "Set to Current Page".
    void watchCurrentPage();

    BrowserSession& session_;
    SettingsRows rows_;
    sigc::connection current_, address_;
};

}  // namespace brenlo
