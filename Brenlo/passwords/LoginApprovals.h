#pragma once

// The app-wide auto-login approvals: one entry per approved sign-in site, stored whole in the
// user defaults on every assignment.

#include <map>
#include <string>
#include <vector>

#include "Brenlo/platform/Defaults.h"
#include "Brenlo/platform/Observable.h"

namespace brenlo {

class LoginApprovals {
public:
    using Rules = std::map<std::string, std::vector<std::string>>;

    static constexpr const char* defaultsKey = "LockwynAutoLogin.v1";

    // Reads the approvals from `defaults`; a missing or malformed value gives none.
    explicit LoginApprovals(Defaults& defaults);
    LoginApprovals(const LoginApprovals&) = delete;
    LoginApprovals& operator=(const LoginApprovals&) = delete;

    const Observable<Rules>& rules() const { return rules_; }
    // Every assignment, emptying included, writes the whole dictionary.
    void setRules(Rules rules);

private:
    Defaults& defaults_;
    Observable<Rules> rules_;
};

}  // namespace brenlo
