#pragma once

// The login flow of one window (Browser::passwords): the page it is bound to, one action at a
// time against the paired Lockwyn (prepare the page's form, ask Lockwyn, check the answer, fill
// it), the state the password sheet shows, the auto-login rules a remembered sign-in writes, and
// automatic sign-in on approved pages.
//
// Every step that resumes after a wait checks again that the bound page is still unchanged and in
// front, that its action is still the current one and that it was not cancelled; a result that
// fails any of these is dropped without a word.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brenlo/passwords/LockwynPairing.h"
#include "Brenlo/passwords/LockwynWire.h"
#include "Brenlo/passwords/LoginRoute.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Task.h"

typedef struct _WebKitWebView WebKitWebView;

namespace brenlo {

class Focus;
class LoginApprovals;
class Tab;

class LockwynController {
public:
    using Action = LockwynWire::Action;

    static constexpr const char* pageChangedText = "The page changed. Reopen Lockwyn on the login page.";
    static constexpr const char* loginChangedText = "The selected login changed. Try again.";
    static constexpr const char* codeExpiringText = "The code is about to expire. Try again in a few seconds.";
    static constexpr const char* returnText = "Return to this tab and try again.";
    static constexpr const char* connectionFailedText = "The Lockwyn connection failed. Check both signed apps.";
    static constexpr const char* savedCheckText = "Saved in Lockwyn. Check the page before filling it again.";
    static constexpr const char* savedText = "Saved in Lockwyn on this computer.";

    // How long an automatic sign-in waits for the page to settle, and how long after an attempt
    // a site is not signed in to automatically again (both on the monotonic clock).
    static constexpr double automaticDelay = 0.5;
    static constexpr double automaticSpacing = 60;
    // A code must stay valid longer than this once it reaches the page.
    static constexpr double codeMargin = 2;

    LockwynController(LoginApprovals& approvals, Focus& focus);
    LockwynController(const LockwynController&) = delete;
    LockwynController& operator=(const LockwynController&) = delete;
    ~LockwynController();

    // Whom the flow asks; the build's pairing when none. Tests pair with their stand-in.
    std::optional<LockwynPairing> pairing;
    const LockwynPairing& pairingInUse() const;
    // The session's approvals the rules are kept in.
    LoginApprovals& approvals() const { return approvals_; }

    // What the password sheet shows and edits.
    Observable<bool> presented{false};
    Observable<std::optional<LoginRoute>> route;
    Observable<bool> busy{false};
    Observable<std::vector<LockwynWire::Choice>> choices;
    Observable<Action> action{Action::fill};
    Observable<std::optional<std::string>> message;
    Observable<bool> editor{false};
    Observable<std::string> username;
    Observable<std::string> password;
    // "Auto-login on this page": the next manual sign-in is remembered.
    Observable<bool> remember{false};
    // The running or last save also fills the page.
    Observable<bool> fillAfterSave{false};

    // Ends everything: the running action is cancelled and its result dropped, the sheet hides,
    // the page is forgotten, and the state is cleared.
    void close();
    // close() when bound to `tab`; otherwise nothing.
    void invalidate(const Tab& tab);
    // Binds to `tab`'s current page when it is the current personal tab of its window showing a
    // finished, secure HTTPS page; otherwise changes nothing. True when it bound.
    bool bound(const Tab& tab);
    // Starts one action on the bound page; while one runs, or when the page changed, only says so.
    void perform(Action action, std::optional<std::string> account, bool automatic, bool fillAfterSaving);
    // Starts an automatic sign-in on `tab`'s page when it is approved and was not tried lately.
    void considerAutomatic(const Tab& tab);
    // Removes the bound site's rule (or every rule) from the stored approvals at once, and turns
    // `remember` off.
    void forget(bool all);
    // Clears the editor and the choices.
    void resetEditor();

    // The bound page is unchanged and in front.
    bool active() const;
    // The bound site has an approval rule; there is any.
    bool hasRule() const;
    bool hasRules() const;

    // The page `view` shows came over a connection whose certificate was trusted without an
    // exception (WebKit loads no insecure parts into such a page).
    static bool secure(WebKitWebView* view);

private:
    struct Flow {
        std::string generation;
        Action action;
        std::optional<std::string> account;
        bool automatic;
        bool fillAfterSaving;
        std::weak_ptr<const Tab> tab;
        GObjectPtr<WebKitWebView> view;
        std::optional<std::string> url;
        LoginRoute route;
    };
    Task<void> run(Flow flow);
    // The steps of `flow`; `run` ends it, however it ends.
    Task<void> steps(const Flow& flow);
    // Shows what went wrong, unless the action was automatic, superseded or cancelled.
    void failed(const Flow& flow, std::exception_ptr error);
    bool current(const Flow& flow) const { return generation_ == flow.generation; }

    LoginApprovals& approvals_;
    Focus& focus_;
    TaskSlot task_;
    std::string generation_;
    std::weak_ptr<const Tab> tab_;
    std::optional<std::string> boundURL_;
    std::string document_;
};

}  // namespace brenlo
