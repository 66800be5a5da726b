#include "Brenlo/window/settings/SearchPane.h"

#include <algorithm>

#include "Brenlo/window/BrowserCommands.h"
#include "Brenlo/window/Shortcuts.h"

namespace brenlo {

SearchPane::SearchPane(BrowserSession& session) : session_(session) {
    auto& preferences = session_.preferences;
    GtkWidget* search = rows_.group(nullptr);
    std::vector<std::string> engines;
    for (SearchEngine each : searchEngine::allCases) engines.emplace_back(searchEngine::rawValue(each));
    engine = &rows_.picker(
        search, engineTitle, engines,
        [this] {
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
    fullAddress = &rows_.toggle(
        address, fullAddressTitle, [this] { return session_.preferences.options().fullAddress; },
        [this](bool on) { session_.preferences.modify([&](Options& o) { o.fullAddress = on; }); },
        preferences.signalChanged());
    rows_.footer(address, std::string(addressFooterStart) +
                              shortcuts::label(std::string("app.") + BrowserCommands::openLocation) + addressFooterEnd);

    GtkWidget* remembered = rows_.group(nullptr);
    history = &rows_.toggle(
        remembered, historyTitle, [this] { return session_.history.enabled(); },
        [this](bool on) { session_.history.setEnabled(on); }, session_.history.signalEnabledChanged());
    clear = &rows_.button(remembered, clearTitle, [this] { confirmClear(); });
    auto enable = [this] { clear->set_sensitive(!session_.history.visits().empty()); };
    rows_.keep(session_.history.signalVisitsChanged().connect(enable));
    enable();
    rows_.footer(remembered, historyFooter);
}

SearchPane::~SearchPane() {
    if (!confirmation_) return;
    g_signal_handlers_disconnect_by_data(confirmation_, this);
    gtk_window_destroy(GTK_WINDOW(confirmation_));
}

void SearchPane::confirmClear() {
    if (confirmation_) {
        gtk_window_present(GTK_WINDOW(confirmation_));
        return;
    }
    auto* root = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(clear->gobj())));
    confirmation_ = adw_message_dialog_new(root, confirmTitle, confirmMessage);
    auto* dialog = ADW_MESSAGE_DIALOG(confirmation_);
    adw_message_dialog_add_response(dialog, cancelResponse, cancelLabel);
    adw_message_dialog_add_response(dialog, confirmResponse, confirmLabel);
    adw_message_dialog_set_response_appearance(dialog, confirmResponse, ADW_RESPONSE_DESTRUCTIVE);
    adw_message_dialog_set_default_response(dialog, cancelResponse);
    adw_message_dialog_set_close_response(dialog, cancelResponse);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer self) {
                         auto* pane = static_cast<SearchPane*>(self);
                         // The dialog closes itself after answering.
                         pane->confirmation_ = nullptr;
                         if (g_strcmp0(response, confirmResponse) == 0) pane->session_.history.clear();
                     }),
                     this);
    gtk_window_present(GTK_WINDOW(confirmation_));
}

}  // namespace brenlo
