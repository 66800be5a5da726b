/*
 * Builds the JSON form of a note, leaving out its id and any unset optional field.
 */
#include "Brenlo/agents/TeamNote.h"

namespace brenlo {

nlohmann::json TeamNote::wire() const {
    nlohmann::json note = {{"author", author.wire()}, {"text", text}, {"time", iso8601(time)}};
    if (tab) note["tab"] = *tab;
    if (target) note["to"] = target->wire();
    return note;
}

}  // namespace brenlo
