#pragma once

// The AutoFill pane of Settings: how the browser reaches the Lockwyn vault, auto-login and its
// approved sign-in sites (forgotten after a confirmation), and whether passkeys work here.

#include <string>

#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/window/settings/SettingsRows.h"

namespace brenlo {

class AutoFillPane {
public:
    static constexpr const char* lockwynHeader = "Lockwyn";
    static constexpr const char* vaultTitle = "Vault access";
    static constexpr const char* pairedVault = "Paired browser";
    static constexpr const char* signedVault = "signed browser";
    static constexpr const char* autoLoginTitle = "Allow auto-login on approved sign-in pages";
    static constexpr const char* approvedTitle = "Approved sites";
    static constexpr const char* forgetTitle = "Forget Auto-Login Approvals…";
    // The shortcut's label goes between the two parts.
    static constexpr const char* lockwynFooterStart = "On a secure personal page, press ";
    static constexpr const char* lockwynFooterEnd =
        " to save a login, fill a password or enter a verification code. Agent tabs cannot use your vault.";
    static constexpr const char* passkeysHeader = "Passkeys";
    static constexpr const char* supportTitle = "Browser support";
    static constexpr const char* supportAvailable = "Available";
    static constexpr const char* supportUnavailable = "Unavailable in this build";
    static constexpr const char* passkeysFooter = "Choose More → Passkeys… for sign-in options on the current site.";
    static constexpr const char* confirmTitle = "Forget all auto-login approvals?";
    static constexpr const char* confirmMessage = "Your saved passwords and verification codes stay in Lockwyn.";
    static constexpr const char* confirmLabel = "Forget Approvals";

    explicit AutoFillPane(BrowserSession& session);
    ~AutoFillPane();
    AutoFillPane(const AutoFillPane&) = delete;
    AutoFillPane& operator=(const AutoFillPane&) = delete;

    GtkWidget* page() const { return rows_.page(); }

    // The texts the build's facts give.
    static const char* vaultAccess(bool developmentPair);
    static const char* browserSupport(bool allowedBySignature);
    // The number of approved sign-in sites.
    std::size_t approvedSites() const;
    // Empties the approvals at once, as the confirmation's action does.
    void forgetApprovals();

    // The forget confirmation while it shows, else null.
    GtkWidget* confirmation() const { return confirmation_; }

    Gtk::Label* vault = nullptr;
    Gtk::Switch* autoLogin = nullptr;
    Gtk::Label* approved = nullptr;
    Gtk::Button* forget = nullptr;
    Gtk::Label* support = nullptr;

private:
    void follow();
    void confirmForget();

    BrowserSession& session_;
    SettingsRows rows_;
    GtkWidget* confirmation_ = nullptr;
};

}  // namespace brenlo
