/*
 * Turns one text message from the voice provider into a ProviderEvent whose kind tells the call
 * engine how to react. Names with a meaning of their own are matched first, then the passedOn
 * table. Whatever matches nothing keeps the default kind, ignored, so bad input never throws for
 * its type.
 */
#include "Brenlo/live/ProviderEvent.h"

#include "Brenlo/platform/JsonFields.h"
#include "agentwire/BoundedJSON.h"

namespace brenlo {

namespace {

// The kvLive names a provider's data channel may carry on to the controller as they are.
constexpr const char* passedOn[] = {
    "delegated",
    "toolStart",
    "toolFinish",
    "toolError",
    "paceAck",
    "paceError",
    "session.input_transcript.delta",
    "session.output_transcript.delta",
};
constexpr const char* providerSessionEvent = "started";
constexpr const char* providerEndEvent = "closed";
constexpr const char* providerErrorEvent = "failed";

}  // namespace

ProviderEvent ProviderEvent::decode(std::string_view text) {
    ProviderEvent event;
    auto value = BoundedJSON::parseOrDiscard(text);
    if (!value.is_object()) return event;
    auto type = JsonFields::lenient<std::string>(value, "type");
    if (!type) return event;
    std::string name = std::move(*type);
    // The name is already moved out of the object, so erasing the key leaves just the other fields
    // to hand on.
    value.erase("type");
    if (name == providerSessionEvent) {
        event.kind = Kind::started;
        event.tier = JsonFields::lenient<std::string>(value, "tier");
        return event;
    }
    if (name == providerErrorEvent) {
        event.kind = Kind::failed;
        return event;
    }
    if (name == providerEndEvent) {
        event.kind = Kind::closed;
        return event;
    }
    // The match is exact and case-sensitive, and type and fields are filled in only here.
    for (const char* passed : passedOn)
        if (name == passed) {
            event.kind = Kind::passedOn;
            event.type = std::move(name);
            event.fields = std::move(value);
            return event;
        }
    return event;
}

}  // namespace brenlo
