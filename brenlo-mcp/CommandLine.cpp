/*
 * Strips a leading agent name from the arguments first, so that the mode checks after it can match
 * on exact counts from index 0.
 */
#include "brenlo-mcp/CommandLine.h"

#include "agentwire/BrenloError.h"
#include "agentwire/Peer.h"
#include "brenlo-mcp/MCPServer.h"
#include "brenlo-mcp/Usage.h"

namespace brenlo::mcp {

CommandLine CommandLine::parse(std::vector<std::string> arguments) {
    CommandLine line;
    if (arguments.size() >= 2 && arguments[0] == "--agent") {
        std::string name = Peer(freshUUID(), arguments[1]).name;
        // Counts bytes of the name as Peer leaves it, not as typed; 56 plus the four of "cli:"
        // makes 60.
        if (name.size() > agentNameLimit) throw BrenloError(agentNameTooLong);
        line.agent = std::move(name);
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.empty()) return line;
    if (arguments.size() == 1 && arguments[0] == "--list") {
        line.mode = Mode::list;
        return line;
    }
    if ((arguments.size() == 2 || arguments.size() == 3) && arguments[0] == "--call") {
        line.mode = Mode::call;
        line.tool = arguments[1];
        if (arguments.size() == 3) line.arguments = arguments[2];
        return line;
    }
    // A lone "--agent" ends here too, as does one placed after "--list".
    throw BrenloError(usage);
}

}  // namespace brenlo::mcp
