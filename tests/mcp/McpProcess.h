#pragma once

// The real brenlo-mcp executable as a child process with pipes on its standard streams and an
// environment of the test's choosing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenlo::testing {

class McpProcess {
public:
    // Starts BRENLO_BINARY_DIR/brenlo-mcp with `arguments` and exactly `environment`
    // ("NAME=value" entries). SIGPIPE is reset to its default in the child, so that only the
    // program's own handling keeps it alive when its reader goes away.
    // With `nonBlocking` the child's ends of its input and output pipes are non-blocking, as some
    // clients leave them.
    McpProcess(std::vector<std::string> arguments, std::vector<std::string> environment, bool nonBlocking = false);
    ~McpProcess();
    McpProcess(const McpProcess&) = delete;
    McpProcess& operator=(const McpProcess&) = delete;

    // Writes `line` and, unless told otherwise, a line feed to the child's standard input.
    void send(std::string_view line, bool lineFeed = true);
    // The next line of its standard output without the line feed; nothing at the end of output
    // or after `timeoutMs`.
    std::optional<std::string> readLine(int timeoutMs = 20000);
    void closeInput();
    // Closes the reading end of its standard output, as a client that went away.
    void closeOutput();

    // Waits for the child to end; its exit status, or 128 + the signal that ended it.
    int wait();
    // Everything it wrote to standard error (read after it ended).
    std::string errors();
    // Everything still unread on standard output (read after it ended).
    std::string rest();

    // The environment an MCP client typically starts servers with: HOME, LOGNAME, PATH, SHELL,
    // TERM and USER only.
    static std::vector<std::string> strippedEnvironment();
    // The stripped environment plus the test home's XDG_RUNTIME_DIR.
    static std::vector<std::string> testEnvironment();

private:
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string buffered_;
    std::optional<int> status_;
};

}  // namespace brenlo::testing
