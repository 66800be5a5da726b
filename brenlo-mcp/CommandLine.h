#pragma once

// What the arguments after the program name ask for.

#include <optional>
#include <string>
#include <vector>

namespace brenlo::mcp {

inline constexpr const char* agentNameTooLong = "Agent name is too long.";
// Leaves room for the "cli:" prefix within the 64 bytes of a peer id.
inline constexpr std::size_t agentNameLimit = 56;
inline constexpr const char* cliName = "CLI";
inline constexpr const char* cliPrefix = "cli:";

struct CommandLine {
    enum class Mode { mcp, list, call };

    Mode mode = Mode::mcp;
    // The sanitised name given with "--agent".
    std::optional<std::string> agent;
    // For Mode::call: the tool and the text of its JSON arguments.
    std::string tool;
    std::string arguments = "{}";

    // Throws BrenloError with the usage line, or "Agent name is too long.".
    static CommandLine parse(std::vector<std::string> arguments);
};

}  // namespace brenlo::mcp
