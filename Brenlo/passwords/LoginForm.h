#pragma once

// The native side of "VaultForms.js", the page script that finds, prepares and fills login forms:
// the browser itself never looks into a form. Each call checks that the tab still shows the page
// the login flow is bound to, runs the script in the page's main frame inside an isolated world of
// its own, and turns the script's answer into success or a sentence for the user.

#include <chrono>
#include <optional>
#include <string>

#include "Brenlo/passwords/LockwynWire.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class PageScripts;
class Tab;

namespace LoginForm {

inline constexpr const char* scriptResource = "VaultForms.js";
// The isolated world the script runs in: the application id followed by ".login".
inline constexpr const char* worldSuffix = "login";

inline constexpr const char* pageChangedText = "The page changed. Try again.";
inline constexpr const char* scriptFailedText = "This site couldn’t use Lockwyn. Check the form and try again.";
inline constexpr const char* formChangedText = "The login form changed.";

// A page whose main thread never returns would otherwise hold the login flow busy for good: a
// script call still unanswered after this fails like a script that threw. Tests shorten it.
inline std::chrono::milliseconds deadline{10000};

// Lets `scripts` run the script's world; the tab feature of the login flow calls it for every web
// view it makes.
void install(PageScripts& scripts);

// Runs the script on `tab`'s page for `action`: the prepare phase without `response`, the apply
// phase with Lockwyn's answer. `nonce` ties an apply to the form its prepare found. Throws
// BrenloError with the sentence for the user.
Task<void> call(const Tab& tab, std::string url, LockwynWire::Action action, std::string nonce,
                std::optional<LockwynWire::Answer> response);

}  // namespace LoginForm

}  // namespace brenlo
