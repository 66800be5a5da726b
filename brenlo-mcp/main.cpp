/*
 * Runs the one mode the command line selects: serving MCP over standard input and output, listing
 * the tool schemas or making a single call. The work functions throw on failure, and main turns
 * what they throw into a line on standard error and a failing exit status.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "agentwire/BoundedJSON.h"
#include "agentwire/BrenloError.h"
#include "agentwire/Peer.h"
#include "brenlo-mcp/CommandLine.h"
#include "brenlo-mcp/Invoke.h"
#include "brenlo-mcp/LineReader.h"
#include "brenlo-mcp/MCPServer.h"
#include "brenlo-mcp/Output.h"
#include "brenlo-mcp/Schema.h"

using namespace brenlo;
using nlohmann::json;

namespace {

// Standard output belongs to the protocol; everything else goes to standard error.
int fail(const std::string& message) {
    writeAll(STDERR_FILENO, message + "\n");
    return EXIT_FAILURE;
}

// Each request is answered before the next line is read, so responses keep the order of the
// requests. The end of input ends the run successfully, while a failed write throws out of the
// loop to main.
int serve(MCPServer& server) {
    mcp::LineReader input(STDIN_FILENO, mcp::lineLimit);
    while (auto line = input.next()) {
        if (line->overlong) {
            printJSON(MCPServer::overlongLine());
        } else if (auto response = server.handle(line->text)) {
            printJSON(*response);
        }
    }
    return EXIT_SUCCESS;
}

// The caller's id is built from its name, so separate runs under one name present the same id; a
// served session has a random one instead. Arguments other than an object are refused before
// anything is sent.
int call(const mcp::CommandLine& line) {
    json arguments = BoundedJSON::parse(line.arguments);
    if (!arguments.is_object()) throw BrenloError("Expected a JSON object.");
    std::string name = line.agent.value_or(mcp::cliName);
    Peer caller(mcp::cliPrefix + name, name);
    printJSON(invoke(line.tool, arguments, caller));
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    // A client that goes away must end the run with a message, never with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        auto line = mcp::CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
        switch (line.mode) {
            case mcp::CommandLine::Mode::mcp: {
                MCPServer server(line.agent);
                return serve(server);
            }
            case mcp::CommandLine::Mode::list: printJSON(mcp::toolSchemas()); return EXIT_SUCCESS;
            case mcp::CommandLine::Mode::call: return call(line);
        }
    } catch (const BrenloError& error) {
        return fail(error.message);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    return EXIT_FAILURE;
}
