#pragma once

// Carries the session's attention to the desktop: notifications through the application (the
// desktop's notification service), the dock count as the launcher-entry signal docks listen
// to, and the application action that notification clicks and buttons call. That action can be
// called by any program of the user over D-Bus, so it only ever shows the tab or opens the
// review; the user decides in the review alert alone.

#include <functional>
#include <optional>
#include <string>

#include <gio/gio.h>
#include <sigc++/sigc++.h>

#include "Brenlo/core/SmartNotifications.h"
#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo {

class BrowserSession;

class DesktopAttention {
public:
    static constexpr const char* actionName = SmartNotifications::actionName;
    static constexpr const char* launcherInterface = "com.canonical.Unity.LauncherEntry";
    static constexpr const char* launcherSignal = "Update";
    static constexpr const char* urgentDot = "\u2022";

    // Connects `session`'s notifications to `application` (which has started up); `active`
    // tells whether one of the application's windows is active.
    DesktopAttention(BrowserSession& session, GApplication* application, std::function<bool()> active);
    ~DesktopAttention();
    DesktopAttention(const DesktopAttention&) = delete;
    DesktopAttention& operator=(const DesktopAttention&) = delete;

    // Withdraws this run's notifications (the desktop cannot list them at the next start).
    void quit();

    // Whether a notification service owns its name on the session bus.
    static bool serviceRunning();

private:
    void sendLauncher(const std::optional<std::string>& label);
    static void activated(GSimpleAction*, GVariant* parameter, gpointer self);

    BrowserSession& session_;
    GApplication* application_;
    GObjectPtr<GSimpleAction> action_;
    sigc::connection labelWatch_;
};

}  // namespace brenlo
