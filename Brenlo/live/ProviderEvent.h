#pragma once

// One text message of the voice provider's data channel, read the way the call engine acts on
// it. The provider is outside the browser: its text is parsed within the wire's bounds, and an
// event is only ever one of the kinds below.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brenlo {

struct ProviderEvent {
    enum class Kind {
        ignored,   // not an object with a text "type", or a type nobody takes
        started,   // the provider confirmed the session
        failed,    // the provider gave up
        closed,    // the provider ended the call
        passedOn,  // carried on to the controller as it is
    };
    Kind kind = Kind::ignored;
    // passedOn: the event's type and its fields without "type".
    std::string type;
    nlohmann::json fields = nlohmann::json::object();
    // started: the tier it names, when it names one as text.
    std::optional<std::string> tier;

    static ProviderEvent decode(std::string_view text);
};

}  // namespace brenlo
