#pragma once

// The JSON exchange with the paired password manager: one request object written to a freshly
// started Lockwyn process, one answer object read back (LockwynClient carries it). Also the
// reduction of a page address to the HTTPS origin every login request names, and the checks that
// the copy of Lockwyn on disk and the process started from it are the signed ones.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "Brenlo/signing/SignedApp.h"
#include "Brenlo/signing/SigningKeys.h"

namespace brenlo::LockwynWire {

// Longest text `validSite` accepts, in UTF-8 bytes.
inline constexpr size_t longestSite = 320;

enum class Action { check, fill, signIn, code, save, update, liveKeys, liveSession };

// The action as written on the wire: its case name.
std::string_view rawValue(Action action);
std::optional<Action> action(std::string_view rawValue);

// Dates on the wire: seconds, with fraction, since 2001-01-01 00:00:00 UTC.
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;
inline constexpr Date referenceDate{std::chrono::duration<double>(978307200.0)};

struct Request {
    Action action = Action::check;
    // The page's HTTPS origin (`origin`); empty for `check`; the voice provider's origin for the
    // Live actions.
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

    // One compact JSON object in UTF-8: absent fields left out, every "/" escaped, non-ASCII
    // written as UTF-8. None when a text is not valid UTF-8: replacing its bytes would change
    // what the user typed (a password above all).
    std::optional<std::string> encoded() const;
    // The request `json` holds, read like an answer (absent and null keys leave a field empty,
    // unknown keys are ignored); none when it is no object, "action" or "site" is missing, or a
    // key has the wrong type.
    static std::optional<Request> decode(std::string_view json);

    bool operator==(const Request&) const = default;
};

// One login or provider key Lockwyn offers for the user to pick.
struct Choice {
    // Sent back as `Request::account`.
    std::string id;
    std::string username;
    // Shown in the chooser; the user name is shown instead when it is empty.
    std::string title;
    // Stored on this computer rather than synced.
    bool device = false;

    bool operator==(const Choice&) const = default;
};

struct Answer {
    std::optional<std::vector<Choice>> choices;
    std::optional<std::string> account;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> code;
    std::optional<Date> expires;
    // Lockwyn's refusal, one sentence for the user.
    std::optional<std::string> error;
    // The pairing check succeeded.
    std::optional<bool> ready;
    std::optional<std::string> liveAnswer;

    // The answer `json` holds. Absent and null keys leave their field empty; unknown keys are
    // ignored; none when it is no object, a known key has a value of the wrong type, or a choice
    // lacks one of its four keys.
    static std::optional<Answer> decode(std::string_view json);
    // The answer as Lockwyn would write it (the same conventions as a request). None when a text
    // is not valid UTF-8.
    std::optional<std::string> encoded() const;

    bool operator==(const Answer&) const = default;
};

// The HTTPS origin of `address`: "https://" and the lower-cased host, with ":" and the port when
// one other than 443 is given. None unless the address is a web address (Address::webURL) whose
// scheme is "https", and its host as written holds no "%" (nor anything that would be written
// with one) and does not end with ".".
std::optional<std::string> origin(std::string_view address);

// True when `text` is at most 320 bytes and is its own origin.
bool validSite(std::string_view text);

// The copy of Lockwyn at `app`, when its signature holds for `identifier` (for distribution
// when `distribution` is set) under `keys`; none for any other copy, also one that cannot be
// read.
std::optional<SignedApp> verify(const std::filesystem::path& app, std::string_view identifier, bool distribution,
                                const SigningKeys& keys = SigningKeys::build());

// True when the process `pid` runs the checked `executable`: a process id above 1, the
// identifier the executable was verified for, verified for distribution when `distribution` is
// set, and /proc/<pid>/exe on that very file (its device and inode).
bool trusted(pid_t pid, std::string_view identifier, bool distribution, const SignedApp::File& executable);

}  // namespace brenlo::LockwynWire
