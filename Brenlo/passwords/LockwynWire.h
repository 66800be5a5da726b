#pragma once

// The JSON exchange with the paired password manager: one request object in, one answer out.

#include <optional>
#include <string>
#include <string_view>

namespace brenlo::LockwynWire {

enum class Action { check, fill, signIn, code, save, update, liveKeys, liveSession };

std::string_view rawValue(Action action);

struct Request {
    Action action = Action::check;
    // The page's HTTPS origin; empty for `check`.
    std::string site;
    std::optional<std::string> account;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<bool> deviceKeys;
    std::optional<std::string> offer;
    std::optional<std::string> timing;
    std::optional<bool> control;
    std::optional<bool> fast;
    std::optional<bool> priority;

    // One compact JSON object: absent fields left out, every "/" escaped, non-ASCII as UTF-8.
    std::string encoded() const;

    bool operator==(const Request&) const = default;
};

struct Answer {
    // The pairing check succeeded.
    std::optional<bool> ready;

    // The answer read from `json`; none when it is not an object or a known key has the wrong
    // type. Absent and null keys leave their field empty; other keys are ignored.
    static std::optional<Answer> decode(std::string_view json);

    bool operator==(const Answer&) const = default;
};

}  // namespace brenlo::LockwynWire
