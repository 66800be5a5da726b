#pragma once

// The login flow of one window (Browser::passwords): which page it is bound to, the password
// sheet, and automatic sign-in on approved pages.

#include <memory>
#include <optional>
#include <string>

#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class LoginApprovals;
class Tab;

class LockwynController {
public:
    explicit LockwynController(LoginApprovals& approvals);
    LockwynController(const LockwynController&) = delete;
    LockwynController& operator=(const LockwynController&) = delete;

    // True while the window's password sheet is shown; setting it true opens the sheet.
    Observable<bool> presented{false};

    // Prepares the controller for `tab`'s current page when that page can sign in; otherwise
    // leaves it unbound. True when it bound.
    bool bound(const Tab& tab);
    // Ends the current exchange: late results are dropped, the sheet hides, the page is forgotten.
    void close();
    // close() when bound to `tab`; otherwise nothing.
    void invalidate(const Tab& tab);
    // Starts an automatic sign-in on `tab` when its page is approved; never fails.
    void considerAutomatic(const Tab& tab);

private:
    LoginApprovals& approvals_;
    std::string generation_;
    std::weak_ptr<Tab> tab_;
    std::optional<std::string> boundAddress_;
    bool busy_ = false;
    std::optional<std::string> message_;
    TaskSlot work_;
};

}  // namespace brenlo
