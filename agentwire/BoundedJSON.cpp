/*
 * Screens JSON text for size, NUL bytes and bracket depth before the JSON library sees it, then
 * hands it on. The throwing and the discarding entry point share one screening, so they differ in
 * how a failure is reported, not in what is refused.
 */
#include "agentwire/BoundedJSON.h"

#include <algorithm>

#include "agentwire/BrenloError.h"

namespace brenlo::BoundedJSON {

using nlohmann::json;

bool withinDepth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        // Brackets inside strings are plain text. In ["[\"["] the escaped quote does not end the
        // string, so the depth never passes 1.
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

const char* refusal(std::string_view text, std::size_t largest) {
    // Size comes first so that both scans below run on bounded text. A caller can lower the bound
    // but not raise it above sizeLimit.
    if (text.size() > std::min(largest, sizeLimit)) return tooLargeMessage;
    if (text.find('\0') != std::string_view::npos) return nulMessage;
    if (!withinDepth(text)) return tooDeepMessage;
    return nullptr;
}

json parse(std::string_view text, std::size_t largest) {
    if (const char* message = refusal(text, largest)) throw BrenloError(message);
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        throw BrenloError(e.what());
    }
}

json parseOrDiscard(std::string_view text, std::size_t largest) noexcept {
    if (refusal(text, largest)) return json(json::value_t::discarded);
    try {
        return json::parse(text, nullptr, false);
    } catch (...) {
        // Only running out of memory is left here.
        return json(json::value_t::discarded);
    }
}

}  // namespace brenlo::BoundedJSON
