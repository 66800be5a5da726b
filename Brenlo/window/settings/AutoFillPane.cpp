/*
 * Shows how the vault and passkeys are reached and lets the user drop the auto-login approvals.
 * The two status texts are worked out once, at construction, while the approval count and its
 * button follow the rules through an observer. Forgetting goes from the button through a
 * confirmation to forgetApprovals(), and the changed rules then refresh the rows. confirmation_
 * links the press, the answer and the destructor, and is non-null only while a dialog is open.
 */
#include "Brenlo/window/settings/AutoFillPane.h"

#include "Brenlo/passwords/LockwynClient.h"
#include "Brenlo/passwords/LoginApprovals.h"
#include "Brenlo/passwords/Passkeys.h"
#include "Brenlo/window/NavigationCommands.h"
#include "Brenlo/window/Shortcuts.h"

namespace brenlo {

AutoFillPane::AutoFillPane(BrowserSession& session) : session_(session) {
    GtkWidget* lockwyn = rows_.group(lockwynHeader);
    vault = &rows_.value(lockwyn, vaultTitle, vaultAccess(LockwynClient::developmentPair()));
    autoLogin = &rows_.option(lockwyn, autoLoginTitle, session_.preferences, &Options::autoLogin);
    approved = &rows_.value(lockwyn, approvedTitle, "");
    forget = &rows_.button(lockwyn, forgetTitle, [this] { confirmForget(); });
    rows_.footer(lockwyn, std::string(lockwynFooterStart) +
                              shortcuts::label(std::string("app.") + NavigationCommands::lockwyn) + lockwynFooterEnd);

    GtkWidget* passkeys = rows_.group(passkeysHeader);
    support = &rows_.value(passkeys, supportTitle, browserSupport(Passkeys::allowedBySignature()));
    rows_.footer(passkeys, passkeysFooter);

    // A session without approvals has nothing to observe; approvedSites() then gives 0, so the row
    // reads "0" and the button stays greyed out.
    if (session_.approvals) rows_.keep(session_.approvals->rules().observe([this] { follow(); }));
    follow();
}

// The dialog's answer callback captures this, so an open dialog must not outlive the pane.
AutoFillPane::~AutoFillPane() { SettingsRows::dismiss(confirmation_); }

const char* AutoFillPane::vaultAccess(bool developmentPair) { return developmentPair ? pairedVault : signedVault; }

const char* AutoFillPane::browserSupport(bool allowedBySignature) {
    return allowedBySignature ? supportAvailable : supportUnavailable;
}

std::size_t AutoFillPane::approvedSites() const {
    return session_.approvals ? session_.approvals->rules().get().size() : 0;
}

void AutoFillPane::forgetApprovals() {
    // One assignment: observers hear one change and the store writes the empty record once.
    if (session_.approvals) session_.approvals->setRules({});
}

void AutoFillPane::follow() {
    std::size_t count = approvedSites();
    approved->set_text(std::to_string(count));
    forget->set_sensitive(count > 0);
}

void AutoFillPane::confirmForget() {
    // A second press raises the dialog already open, which keeps confirmation_ the only pointer to
    // track.
    if (confirmation_) {
        gtk_window_present(GTK_WINDOW(confirmation_));
        return;
    }
    confirmation_ = SettingsRows::confirm(GTK_WIDGET(forget->gobj()), confirmTitle, confirmMessage, confirmLabel,
                                          [this](bool confirmed) {
                                              // Cleared on either answer, so the next press opens
                                              // a new dialog and the destructor doesn't dismiss
                                              // one that has gone.
                                              confirmation_ = nullptr;
                                              if (confirmed) forgetApprovals();
                                          });
}

}  // namespace brenlo
