#pragma once

// The passkey sheet of a window, shown while its showPasskeys is on: the passkey state of this
// build in one title and one sentence, the one action that can change it, and, where this browser
// cannot sign in to the current site with a passkey, the way to start that sign-in in the
// desktop's default browser instead. No credential ever passes through it.

#include <optional>
#include <string>

#include <gio/gio.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/separator.h>

#include "Brenlo/passwords/Passkeys.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class Browser;

class PasskeySettings : public Gtk::Box {
public:
    static constexpr const char* sheetTitle = "Passkeys";
    static constexpr const char* symbol = "person.badge.key.fill";
    static constexpr int width = 460;
    static constexpr int padding = 24;
    static constexpr int spacing = 14;

    static constexpr const char* unprovisionedTitle = "Passkeys unavailable in this build";
    static constexpr const char* unprovisionedText =
        "This copy of Brenlo lacks the browser passkey permission. A site may say the request was denied even if "
        "you never saw a prompt. Changing permissions or clearing cookies won’t fix this build.";
    static constexpr const char* undecidedTitle = "Allow passkey access";
    static constexpr const char* undecidedText =
        "Allow Brenlo to use passkeys, then retry the sign-in on the website. The system asks you to confirm the "
        "request.";
    static constexpr const char* deniedTitle = "Passkey access is off";
    static constexpr const char* deniedText =
        "In your desktop’s privacy settings → Passkeys Access for Web Browsers, allow Brenlo. Return here to check "
        "again.";
    static constexpr const char* authorizedTitle = "Passkey access is on";
    static constexpr const char* authorizedText =
        "Choose the passkey option directly on the website in the active tab and approve the system prompt.";
    static constexpr const char* unknownTitle = "Passkey status unavailable";
    static constexpr const char* unknownText =
        "The system couldn’t report the current passkey permission. Check again before retrying.";
    static constexpr const char* otherMethodText =
        "To stay in Brenlo, choose another sign-in method on the site if available.";
    static constexpr const char* agentHint =
        "Use a personal tab for sign-in. Agents can read the page after you authenticate in an agent tab.";
    // The site's address goes between the two.
    static constexpr const char* siteHintPrefix = "Your default browser will open ";
    static constexpr const char* siteHintSuffix = " so you can start sign-in there. The session stays in your default "
                                                  "browser.";
    static constexpr const char* httpsHint = "Use the website’s secure HTTPS address for passkeys.";
    static constexpr const char* openFailedText =
        "Couldn’t open your default browser. Open the site in your default browser directly.";
    static constexpr const char* allowLabel = "Allow Passkeys…";
    static constexpr const char* checkLabel = "Check Again";
    static constexpr const char* openLabel = "Open in Default Browser";
    static constexpr const char* doneLabel = "Done";

    // The one action of the state, before the open button.
    enum class Action { none, allow, checkAgain };

    // What the sheet is shown for.
    struct Situation {
        Passkeys::Access access = Passkeys::Access::unprovisioned;
        // The current tab's address and kind; an empty address is a tab without a page.
        std::string url;
        bool agentTab = false;
        // The desktop has a default browser other than Brenlo.
        bool defaultBrowser = false;
        bool requesting = false;
        bool openFailed = false;
    };
    // What it shows then, row by row.
    struct Shown {
        std::string title;
        std::string explanation;
        bool otherMethod = false;
        std::optional<std::string> hint;
        bool openFailed = false;
        Action action = Action::none;
        bool actionEnabled = true;
        // The site "Open in Default Browser" opens, when it is offered; also its tooltip.
        std::optional<std::string> open;
        bool openEnabled = true;
        bool operator==(const Shown&) const = default;
    };
    static Shown shown(const Situation& situation);

    // The desktop's default browser for HTTPS addresses, unless that is Brenlo itself: sending a
    // user back here would bring them to a browser without passkeys again.
    static GObjectPtr<GAppInfo> defaultBrowser();

    explicit PasskeySettings(Browser& browser);
    ~PasskeySettings() override;

    // The application became active again: the state is read afresh, unless a request runs.
    void returned();

    Passkeys::Access access() const { return access_; }

    Gtk::Label title;
    Gtk::Label explanation;
    Gtk::Label otherMethod;
    Gtk::Label hint;
    Gtk::Label failure;
    Gtk::Button action;
    Gtk::Button open;
    Gtk::Button done;

private:
    Situation situation() const;
    void follow();
    void pressAction();
    void openSite();
    Task<void> request();
    Task<void> launch(std::string site);

    Browser& browser_;
    Passkeys::Access access_;
    bool requesting_ = false;
    bool openFailed_ = false;
    Gtk::Box heading_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Separator divider_;
    Gtk::Box buttons_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Box space_;
    TaskSlot work_;
    sigc::connection tabWatch_, urlWatch_, returnWatch_;
};

}  // namespace brenlo
