// brenlo-mcp's handling of its input: each line of the input is one line from the MCP client,
// handed to one server in order (so a call can follow its initialize), and every response must
// be written as one line. No browser runs: calls end at the client's first step.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>

#include "brenlo-mcp/MCPServer.h"
#include "brenlo-mcp/Output.h"

using namespace brenlo;

namespace {
int sink = -1;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A runtime folder that does not exist: a call is answered without touching a socket.
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent/brenlo-fuzz", 1);
    sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return sink < 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    MCPServer server;
    while (!input.empty()) {
        std::size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        // A response that cannot be written would end the run; that must never happen.
        if (auto response = server.handle(line)) printJSON(*response, sink);
    }
    return 0;
}
