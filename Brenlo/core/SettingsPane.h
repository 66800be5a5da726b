#pragma once

// The panes of the Settings window, in tab order. The session keeps the selected one for the
// whole run, so reopening Settings returns to it; it is never stored.

namespace brenlo {

enum class SettingsPane { general, tabs, search, passwords, websites, agents, live, updates };

// The application action that opens (or presents) the Settings window on the session's pane.
// A view outside the window folder opens Settings on a pane by setting
// `BrowserSession::settingsPane` and then activating this action.
inline constexpr const char* settingsAction = "app.settings";

}  // namespace brenlo
