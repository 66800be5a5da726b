/*
 * Finds the brenlo-mcp executable for the running browser and puts a client configuration naming
 * it on the clipboard.
 */
#include "Brenlo/agents/MCPConfiguration.h"

#include <system_error>

#include <unistd.h>

#include "Brenlo/platform/Clipboard.h"
#include "BuildConfig.h"
#include "agentwire/BrenloError.h"
#include "agentwire/Channel.h"

namespace brenlo {

namespace fs = std::filesystem;

std::string mcpExecutable() {
    std::error_code error;
    // If the link cannot be read, the error overload returns an empty path instead of throwing,
    // and the other overload then falls back to the install directory.
    return mcpExecutable(fs::read_symlink("/proc/self/exe", error));
}

std::string mcpExecutable(const fs::path& executable) {
    if (!executable.empty()) {
        const fs::path beside = executable.parent_path() / mcpExecutableName;
        std::error_code error;
        // Both tests are needed: a directory can pass X_OK too, and a regular file may lack
        // execute permission.
        if (fs::is_regular_file(beside, error) && ::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
    return (fs::path(build::installedBinDir) / mcpExecutableName).string();
}

std::optional<std::string> mcpConfiguration(const std::string& command) {
    const nlohmann::json configuration = {{"mcpServers", {{"Brenlo", {{"command", command}}}}}};
    try {
        return Channel::encode(configuration);
    } catch (const BrenloError&) {
        return std::nullopt;
    }
}

void copyMCPConfiguration() {
    if (auto text = mcpConfiguration(mcpExecutable())) copyText(*text);
}

}  // namespace brenlo
