/*
 * Keeps the approval rules in memory and in the user defaults together. The constructor decodes
 * the stored value once; afterwards setRule and removeRule copy the rules, change one entry and
 * hand the copy to setRules, the one place that writes both.
 */
#include "Brenlo/passwords/LoginApprovals.h"

namespace brenlo {

namespace {

LoginApprovals::Rules decode(const std::optional<nlohmann::json>& value) {
    LoginApprovals::Rules rules;
    if (!value || !value->is_object()) return {};
    for (const auto& [site, list] : value->items()) {
        // One malformed entry drops all rules, also those already read: {"a":["x"],"b":3} gives
        // none, not just "a".
        if (!list.is_array()) return {};
        std::vector<std::string> entries;
        for (const auto& entry : list) {
            if (!entry.is_string()) return {};
            entries.push_back(entry.get<std::string>());
        }
        rules[site] = std::move(entries);
    }
    return rules;
}

}  // namespace

LoginApprovals::LoginApprovals(Defaults& defaults)
    : defaults_(defaults), rules_(decode(defaults.value(defaultsKey))) {}

void LoginApprovals::setRules(Rules rules) {
    nlohmann::json object = nlohmann::json::object();
    // Copied into the JSON first, because the next step moves rules away.
    for (const auto& [site, list] : rules) object[site] = list;
    rules_ = std::move(rules);
    defaults_.set(defaultsKey, std::move(object));
}

std::optional<std::vector<std::string>> LoginApprovals::rule(const std::string& siteKey) const {
    const Rules& rules = rules_.get();
    auto found = rules.find(siteKey);
    if (found == rules.end()) return std::nullopt;
    return found->second;
}

void LoginApprovals::setRule(const std::string& siteKey, std::vector<std::string> rule) {
    Rules rules = rules_.get();
    rules[siteKey] = std::move(rule);
    setRules(std::move(rules));
}

void LoginApprovals::removeRule(const std::string& siteKey) {
    Rules rules = rules_.get();
    // With no rule under this key the rules stay equal, yet they are still written.
    rules.erase(siteKey);
    setRules(std::move(rules));
}

}  // namespace brenlo
