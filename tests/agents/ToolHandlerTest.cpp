/*
 * Checks that the tool table and the handler table name the same tools one to one, by walking each
 * table and looking its names up in the other.
 */
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/agents/ToolHandler.h"
#include "agentwire/Tool.h"

namespace brenlo {
namespace {

TEST(ToolHandler, EveryToolOfTheToolTableHasExactlyOneRowAndNoRowAnother) {
    for (const auto& tool : Tool::all()) {
        int rows = 0;
        for (const auto& handler : ToolHandler::all()) rows += handler.name == tool.name;
        EXPECT_EQ(rows, 1) << tool.name;
        const ToolHandler* found = ToolHandler::find(tool.name);
        // Stops the test on a null result, because the next line reads through the pointer.
        ASSERT_NE(found, nullptr) << tool.name;
        EXPECT_NE(found->run, nullptr) << tool.name;
    }
    for (const auto& handler : ToolHandler::all())
        EXPECT_NE(Tool::find(handler.name), nullptr) << handler.name << " is no tool of the tool table";
    EXPECT_EQ(ToolHandler::find("browser_unknown"), nullptr);
}

}  // namespace
}  // namespace brenlo
