// Tool-argument validation as both executables run it: the first byte picks a tool (or a name
// that is none), the rest is the arguments' JSON text. Every outcome is a pass or a BrenloError
// with the rule's message; nothing else may escape. The text is parsed without the bound on
// nesting that the wire applies, so that validation itself is shown never to walk a value
// level by level.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agentwire/BrenloError.h"
#include "agentwire/Tool.h"

using namespace brenlo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& tools = Tool::all();
    const std::size_t pick = data[0] % (tools.size() + 1);
    const std::string name = pick < tools.size() ? tools[pick].name : "browser_teleport";
    nlohmann::json arguments = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1),
                                                     nullptr, false);
    if (arguments.is_discarded()) return 0;
    try {
        Tool::validate(name, arguments);
    } catch (const BrenloError&) {
    }
    return 0;
}
