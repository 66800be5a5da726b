/*
 * Sets the search engine, the address display and the history switch, and clears history after a
 * confirmation. The rows read and write the preferences or the history directly and refresh on
 * their change signals, so this pane has no refresh method of its own. confirmation_ is shared by
 * the press, the answer and the destructor.
 */
#include "Brenlo/window/settings/SearchPane.h"

#include <algorithm>

#include "Brenlo/window/BrowserCommands.h"
#include "Brenlo/window/Shortcuts.h"

namespace brenlo {

SearchPane::SearchPane(BrowserSession& session) : session_(session) {
    auto& preferences = session_.preferences;
    GtkWidget* search = rows_.group(nullptr);
    // The names are added in allCases order, so an entry's index in the picker is also its index
    // in allCases. The two lambdas below convert through that index and depend on the orders
    // matching.
    std::vector<std::string> engines;
    for (SearchEngine each : searchEngine::allCases) engines.emplace_back(searchEngine::rawValue(each));
    engine = &rows_.picker(
        search, engineTitle, engines,
        [this] {
            // The distance from the start is the picker index: an engine in third place gives 2.
            // The stored engine has to be in allCases, since a miss gives its size, one past the
            // last entry.
            const auto& all = searchEngine::allCases;
            auto found = std::find(all.begin(), all.end(), session_.preferences.options().search);
            return unsigned(found - all.begin());
        },
        [this](unsigned chosen) {
            session_.preferences.modify([&](Options& o) { o.search = searchEngine::allCases.at(chosen); });
        },
        preferences.signalChanged());
    rows_.footer(search, engineFooter);

    GtkWidget* address = rows_.group(addressHeader);
    fullAddress = &rows_.option(address, fullAddressTitle, preferences, &Options::fullAddress);
    rows_.footer(address, std::string(addressFooterStart) +
                              shortcuts::label(std::string("app.") + BrowserCommands::openLocation) + addressFooterEnd);

    GtkWidget* remembered = rows_.group(nullptr);
    history = &rows_.toggle(
        remembered, historyTitle, [this] { return session_.history.enabled(); },
        [this](bool on) { session_.history.setEnabled(on); }, session_.history.signalEnabledChanged());
    clear = &rows_.button(remembered, clearTitle, [this] { confirmClear(); });
    auto enable = [this] { clear->set_sensitive(!session_.history.visits().empty()); };
    rows_.keep(session_.history.signalVisitsChanged().connect(enable));
    // The connection reports only later changes, so the button's first state is set by hand.
    enable();
    rows_.footer(remembered, historyFooter);
}

// An open dialog would otherwise call back into a destroyed pane, as its answer captures this.
SearchPane::~SearchPane() { SettingsRows::dismiss(confirmation_); }

void SearchPane::confirmClear() {
    // While a dialog is open, another press brings it forward instead of opening a second one.
    if (confirmation_) {
        gtk_window_present(GTK_WINDOW(confirmation_));
        return;
    }
    confirmation_ = SettingsRows::confirm(GTK_WIDGET(clear->gobj()), confirmTitle, confirmMessage, confirmLabel,
                                          [this](bool confirmed) {
                                              // The dialog closes itself after answering.
                                              confirmation_ = nullptr;
                                              if (confirmed) session_.history.clear();
                                          });
}

}  // namespace brenlo
