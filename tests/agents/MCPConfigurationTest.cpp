/*
 * Checks the JSON text that registers an MCP server by its command, and how the path of that
 * server is derived from the path of the browser executable. The second test works on one folder
 * in order, adding the file and then its execute permission, so each expectation there depends on
 * the step before it.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Brenlo/agents/MCPConfiguration.h"
#include "BuildConfig.h"
#include "tests/support/TestHome.h"

namespace brenlo {
namespace {

namespace fs = std::filesystem;

TEST(MCPConfiguration, IsOneCompactLineNamingTheCommand) {
    struct Case {
        std::string command;
        // The exact text expected, or nullopt when the command yields none. The third command
        // reads /opt/a"b\c/brenlo-mcp once C++ has parsed it, while its raw string keeps the
        // backslashes that JSON needs before the quote and the backslash.
        std::optional<std::string> text;
    } cases[] = {
        {"/usr/bin/brenlo-mcp", R"({"mcpServers":{"Brenlo":{"command":"/usr/bin/brenlo-mcp"}}})"},
        {"/home/ann/My Apps/brenlo-mcp", R"({"mcpServers":{"Brenlo":{"command":"/home/ann/My Apps/brenlo-mcp"}}})"},
        {"/opt/a\"b\\c/brenlo-mcp", R"({"mcpServers":{"Brenlo":{"command":"/opt/a\"b\\c/brenlo-mcp"}}})"},
        {"/opt/\xC3\xA9t\xC3\xA9/brenlo-mcp",
         "{\"mcpServers\":{\"Brenlo\":{\"command\":\"/opt/\xC3\xA9t\xC3\xA9/brenlo-mcp\"}}}"},
        // A file name that is not UTF-8 cannot be written as JSON text.
        {"/opt/\xFF/brenlo-mcp", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mcpConfiguration(c.command), c.text) << c.command;
}

TEST(MCPConfiguration, NamesTheServerBesideTheBrowser) {
    // The build puts both executables in one folder.
    const fs::path build = BRENLO_BINARY_DIR;
    EXPECT_EQ(mcpExecutable(build / "brenlo"), (build / "brenlo-mcp").string());

    const fs::path installed = fs::path(build::installedBinDir) / "brenlo-mcp";
    const fs::path folder = testing::TestHome::current().root() / "Some Apps";
    fs::create_directories(folder);
    EXPECT_EQ(mcpExecutable(folder / "brenlo"), installed.string()) << "nothing beside it";

    // The temporary stream closes at the end of this statement, so the file exists with its
    // content before chmod runs.
    std::ofstream(folder / "brenlo-mcp") << "#!/bin/sh\n";
    ::chmod((folder / "brenlo-mcp").c_str(), 0644);
    EXPECT_EQ(mcpExecutable(folder / "brenlo"), installed.string()) << "not executable";

    ::chmod((folder / "brenlo-mcp").c_str(), 0755);
    EXPECT_EQ(mcpExecutable(folder / "brenlo"), (folder / "brenlo-mcp").string());

    // Without a browser path there is no folder to look in, so the installed server is named.
    EXPECT_EQ(mcpExecutable(fs::path()), installed.string());
}

}  // namespace
}  // namespace brenlo
