#pragma once

// The Search pane of Settings: the search engine, the full address in the address bar, and the
// personal history with its switch and the clearing that asks first.

#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/window/settings/SettingsRows.h"

namespace brenlo {

class SearchPane {
public:
    static constexpr const char* engineTitle = "Search engine";
    static constexpr const char* engineFooter =
        "The address bar and Start Page both use this search engine. Searches are sent when you press Return.";
    static constexpr const char* addressHeader = "Address bar";
    static constexpr const char* fullAddressTitle = "Show the full website address";
    // The shortcut's label goes between the two parts.
    static constexpr const char* addressFooterStart =
        "When this is off, the address bar shows the host. Click the address or press ";
    static constexpr const char* addressFooterEnd = " to see and edit the full URL.";
    static constexpr const char* historyTitle = "Remember sites and suggest them as I type";
    static constexpr const char* clearTitle = "Clear Browsing History…";
    static constexpr const char* historyFooter =
        "The last 500 personal addresses stay on this computer. Turning this off pauses recording and suggestions. "
        "Agent tabs never use this history.";
    static constexpr const char* confirmTitle = "Clear browsing history in all windows?";
    static constexpr const char* confirmMessage = "Bookmarks, cookies and open tabs will be kept.";
    static constexpr const char* confirmLabel = "Clear History";
    static constexpr const char* confirmResponse = SettingsRows::confirmResponse;
    static constexpr const char* cancelResponse = SettingsRows::cancelResponse;

    explicit SearchPane(BrowserSession& session);
    ~SearchPane();
    SearchPane(const SearchPane&) = delete;
    SearchPane& operator=(const SearchPane&) = delete;

    GtkWidget* page() const { return rows_.page(); }

    // The clear-history confirmation while it shows, else null.
    GtkWidget* confirmation() const { return confirmation_; }

    Gtk::DropDown* engine = nullptr;
    Gtk::Switch* fullAddress = nullptr;
    Gtk::Switch* history = nullptr;
    Gtk::Button* clear = nullptr;

private:
    void confirmClear();

    BrowserSession& session_;
    SettingsRows rows_;
    GtkWidget* confirmation_ = nullptr;
};

}  // namespace brenlo
