/*
 * Builds the pointer's wording: an exact, case-sensitive table lookup gives the label, and the
 * agent's name goes in front, so "fill" by "Scout" reads "Scout · Typing".
 */
#include "Brenlo/core/AgentPoint.h"

#include <string_view>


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

std::string AgentPoint::caption() const { return agent + separator + label(); }

}  // namespace brenlo
