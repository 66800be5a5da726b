#pragma once

// The spot an agent (or Live's browser control) just acted on, as a tab shows it: where on the
// page view, what was done there and by whom. A plain value; the window draws it over the page
// and captures draw it into their images.

#include <cstddef>
#include <string>

namespace brenlo {

struct AgentPoint {
    static constexpr const char* clickLabel = "Click";
    static constexpr const char* typingLabel = "Typing";
    static constexpr const char* selectLabel = "Select";
    static constexpr const char* submitLabel = "Submit";
    static constexpr const char* otherLabel = "Agent";
    // Between the agent's name and the label: blank, middle dot, blank.
    static constexpr const char* separator = " · ";

    // Fractions of the page view's width and height, from its top-left corner.
    double x = 0;
    double y = 0;
    // The action performed there: "click", "fill", "select", "submit", ...
    std::string operation;
    // The display name of the acting agent.
    std::string agent;

    bool operator==(const AgentPoint&) const = default;

    // What the pointer says was done: one of the four labels, "Agent" for anything else.
    std::string label() const;
    // The agent's whole name, the separator and the label; the badge cuts it only where it runs
    // out of room.
    std::string caption() const;
};

}  // namespace brenlo
