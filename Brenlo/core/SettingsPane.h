#pragma once

// The panes of the Settings window, in tab order. The session keeps the selected one for the
// whole run, so reopening Settings returns to it; it is never stored.

namespace brenlo {

enum class SettingsPane { general, tabs, search, passwords, websites, agents, live, updates };

}  // namespace brenlo
