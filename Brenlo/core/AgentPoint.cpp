#include "Brenlo/core/AgentPoint.h"

#include <string_view>

#include "Brenlo/platform/Characters.h"

namespace brenlo {

std::string AgentPoint::label() const {
    struct Entry {
        std::string_view operation;
        const char* label;
    };
    static constexpr Entry labels[] = {
        {"click", clickLabel}, {"fill", typingLabel}, {"select", selectLabel}, {"submit", submitLabel}};
    for (const auto& entry : labels)
        if (operation == entry.operation) return entry.label;
    return otherLabel;
}

std::string AgentPoint::caption() const {
    // Characters as a reader counts them, so a name of emoji or accented letters is never cut
    // inside one; a blank as the last kept character stays.
    return characters::prefix(agent, nameLimit) + separator + label();
}

}  // namespace brenlo
