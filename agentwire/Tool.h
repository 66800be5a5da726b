#pragma once

// The agent tools: one fixed, ordered table that both executables list, validate against and
// run, so a call that passes in brenlo-mcp also passes in the browser.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brenlo {

struct Tool {
    std::string name;         // always begins "browser_"
    std::string description;  // shown to models and in the Agents panel
    nlohmann::json fields;    // argument name -> JSON-Schema-like property object
    std::vector<std::string> required;
    bool readOnly = false;

    // The 28 tools in their fixed order (the order of MCP "tools/list"). Built once, thread-safe,
    // never changed.
    static const std::vector<Tool>& all();

    // The tool of that exact name, or nullptr.
    static const Tool* find(std::string_view name);

    // Checks one call (tool name and argument object) against the table; returns on success and
    // throws BrenloError with the failed rule's message otherwise. Lengths count Unicode scalars.
    // Pure: safe on any thread.
    static void validate(std::string_view name, const nlohmann::json& arguments);

    // The arguments of a call that passed `validate`, with every integer written with a fraction
    // part (1000.0, which validation accepts) turned into the integer it is, also inside the
    // objects of an array field: the tools read integers as integers.
    static nlohmann::json normalized(std::string_view name, nlohmann::json arguments);

    // The MCP schema: {"name", "description", "inputSchema", "annotations"}.
    nlohmann::json schema() const;

    bool operator==(const Tool&) const = default;
};

}  // namespace brenlo
