#pragma once

// One short English command of the caller that the browser runs itself on the page under
// control: scroll, click a button, type into a field, choose in a menu. Rule-based: fixed
// expressions over the normalised words, never a model; whatever they do not take is the
// provider's to handle.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brenlo {

struct LiveVoiceAction {
    // Longest text a command may be, in UTF-8 bytes.
    static constexpr std::size_t longest = 240;

    // "scroll", "click", "fill" or "select".
    std::string command;
    // "direction" for scroll; "ref" for click; "ref" and "text" for fill; "ref" and "option" for
    // select. Labels and text keep the caller's case.
    std::map<std::string, std::string> arguments;

    bool operator==(const LiveVoiceAction&) const = default;

    static std::optional<LiveVoiceAction> parse(std::string_view text);
    // Whether `text` begins as a command does (its verb, maybe after "please"), however it goes on:
    // the caller's words are worth acknowledging and checking long before they parse.
    static bool startsCommand(std::string_view text);
    // The command of the on-device transcript `local` once the provider's transcript `live` has
    // reached its target and agrees with it.
    static std::optional<LiveVoiceAction> confirmed(std::string_view local, std::string_view live);
};

}  // namespace brenlo
