// The text messages of the voice provider's data channel. Whatever arrives, an event is one of
// its kinds, and what is passed on to the controller is an object that copies and writes out
// (as the call page and the controller do with it) without fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Brenlo/live/ProviderEvent.h"

using namespace brenlo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ProviderEvent event = ProviderEvent::decode(text);
    if (event.kind != ProviderEvent::Kind::passedOn) {
        if (!event.type.empty()) std::abort();
        return 0;
    }
    if (!event.fields.is_object() || event.fields.contains("type")) std::abort();
    nlohmann::json whole = event.fields;
    whole["type"] = event.type;
    (void)whole.dump();
    return 0;
}
