/*
 * Builds the page of tab settings as four groups of rows, each switch tied to a stored option or
 * to an observable value of the session. Rows for stored options go through option(), which names
 * the option by a pointer to member. The attention rows instead pass their own getter, setter and
 * change signal, and one local function works out from the session's state which of them can be
 * used.
 */
#include "Brenlo/window/settings/TabsPane.h"

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/SmartNotifications.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/window/BrowserCommands.h"
#include "Brenlo/window/Shortcuts.h"

namespace brenlo {

TabsPane::TabsPane(BrowserSession& session) : session_(session) {
    GtkWidget* opening = rows_.group(openingHeader);
    // Both directions of the switch need the icons redone, so the callback ignores the new value.
    siteIcons = &option(opening, siteIconsTitle, &Options::siteIcons, [this](bool) { session_.refreshIcons(); });
    adjacentTabs = &option(opening, adjacentTitle, &Options::adjacentTabs);
    backgroundLinks = &option(opening, backgroundTitle, &Options::backgroundLinks);
    rows_.footer(opening, openingFooter);

    GtkWidget* windows = rows_.group(windowsHeader);
    closeLast = &option(windows, closeLastTitle, &Options::closeLast);
    // The label is looked up by the action's full name, "app." plus the command's name, and
    // written into the footer once, when the pane is built.
    rows_.footer(windows, std::string(windowsFooterStart) +
                              shortcuts::label(std::string("app.") + BrowserCommands::newWindow) + windowsFooterEnd);

    GtkWidget* attention = rows_.group(attentionHeader);
    websiteBadges = &rows_.toggle(
        attention, websiteBadgesTitle, [this] { return session_.showWebsiteBadges.get(); },
        [this](bool on) { session_.showWebsiteBadges = on; }, session_.showWebsiteBadges.signalChanged());
    dockBadges = &rows_.toggle(
        attention, dockBadgesTitle, [this] { return session_.showDockBadges.get(); },
        [this](bool on) { session_.showDockBadges = on; }, session_.showDockBadges.signalChanged());
    auto& notifications = session_.notifications();
    // Unlike the two badge switches, this one goes through setEnabled() instead of assigning the
    // value, because turning it on can involve an authorization request.
    notify = &rows_.toggle(
        attention, notifyTitle, [this] { return session_.notifications().enabled.get(); },
        [this](bool on) {
            // One authorization request at a time; the switch is insensitive meanwhile anyway.
            if (!session_.notifications().requesting.get()) session_.notifications().setEnabled(on);
        },
        notifications.enabled.signalChanged());
    hint = &rows_.note(attention, "");
    // Unavailable without website badges (or while authorization is asked), keeping the values.
    auto enable = [this] {
        // The dock switch depends on website badges alone, the notification switch also on no
        // request being open. With badges on and a request running, the first is sensitive and the
        // second is not.
        bool badges = session_.showWebsiteBadges.get();
        dockBadges->set_sensitive(badges);
        notify->set_sensitive(badges && !session_.notifications().requesting.get());
        const auto& text = session_.notifications().hint.get();
        hint->set_text(text.value_or(""));
        hint->set_visible(text.has_value());
    };
    rows_.keep(session_.showWebsiteBadges.signalChanged().connect(enable));
    rows_.keep(notifications.requesting.signalChanged().connect(enable));
    rows_.keep(notifications.hint.signalChanged().connect(enable));
    // The signals report later changes only, so the first state is set by hand. It has to come
    // after the three widgets it uses exist.
    enable();
    rows_.footer(attention, attentionFooter);

    GtkWidget* navigation = rows_.group(navigationHeader);
    // Storing the option does not reach tabs that are already open, so the new value is also
    // pushed to them.
    gestures = &option(navigation, gesturesTitle, &Options::gestures, [this](bool on) { applyGestures(session_, on); });
}

Gtk::Switch& TabsPane::option(GtkWidget* group, const char* title, bool Options::*field,
                              std::function<void(bool)> after) {
    return rows_.option(group, title, session_.preferences, field, std::move(after));
}

void TabsPane::applyGestures(BrowserSession& session, bool on) {
    for (const auto& window : session.windows.get())
        for (const auto& tab : window->tabs.get()) tab->setSwipeGestures(on);
}

}  // namespace brenlo
