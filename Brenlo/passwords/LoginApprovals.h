#pragma once

// The app-wide auto-login approvals: one rule per approved sign-in site (its site key → the page
// key of the approved page and the account Lockwyn named), stored whole in the user defaults on
// every change; and the recent sign-in attempts per site, which live in memory only.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Defaults.h"
#include "Brenlo/platform/Observable.h"

namespace brenlo {

class LoginApprovals {
public:
    using Rules = std::map<std::string, std::vector<std::string>>;
    // Site key → when the last automatic attempt or answered sign-in happened. Monotonic, so that
    // a wall clock set back cannot hold automatic sign-in off.
    using Attempts = std::map<std::string, Clock::Monotonic>;

    static constexpr const char* defaultsKey = "LockwynAutoLogin.v1";

    // Reads the approvals from `defaults`: a JSON object whose every value is a list of texts.
    // A missing value, or any value of another shape, gives none; the next change overwrites it.
    explicit LoginApprovals(Defaults& defaults);
    LoginApprovals(const LoginApprovals&) = delete;
    LoginApprovals& operator=(const LoginApprovals&) = delete;

    const Observable<Rules>& rules() const { return rules_; }
    // Every assignment, emptying included, writes the whole dictionary.
    void setRules(Rules rules);
    // The rule stored for `siteKey`, whatever its length.
    std::optional<std::vector<std::string>> rule(const std::string& siteKey) const;
    // Changes of one entry write the whole dictionary, like an assignment.
    void setRule(const std::string& siteKey, std::vector<std::string> rule);
    void removeRule(const std::string& siteKey);

    Attempts attempts;

private:
    Defaults& defaults_;
    Observable<Rules> rules_;
};

}  // namespace brenlo
