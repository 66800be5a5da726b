/*
 * Collects the tool table's schemas into a new array on each call.
 */
#include "brenlo-mcp/Schema.h"

#include "agentwire/Tool.h"

namespace brenlo::mcp {

nlohmann::json toolSchemas() {
    auto schemas = nlohmann::json::array();
    for (const auto& tool : Tool::all()) schemas.push_back(tool.schema());
    return schemas;
}

}  // namespace brenlo::mcp
