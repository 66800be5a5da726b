/*
 * Puts another text on the clipboard first, so that the test passes just when the copy replaces it
 * with the configuration of the default server.
 */
#include <gtest/gtest.h>

#include "Brenlo/agents/MCPConfiguration.h"
#include "Brenlo/platform/Clipboard.h"
#include "tests/support/GtkTest.h"

namespace brenlo {
namespace {

using MCPConfigurationCopy = testing::GtkTest;

TEST_F(MCPConfigurationCopy, PutsTheConfigurationOnTheClipboard) {
    copyText("earlier");
    copyMCPConfiguration();
    EXPECT_EQ(clipboardText(), mcpConfiguration(mcpExecutable()).value());
}

}  // namespace
}  // namespace brenlo
