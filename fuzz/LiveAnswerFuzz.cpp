// The voice provider's reply to the session request and the session descriptions both sides
// hand over. An accepted answer is always a description that passes the check; every refusal is
// one of the sentences the call shows; the first byte picks the HTTP status.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Brenlo/live/LiveAPI.h"

using namespace brenlo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)LiveAPI::validSDP(text, true);
    (void)LiveAPI::validSDP(text, false);
    static constexpr int statuses[] = {200, 201, 204, 299, 0, 400, 401, 403, 404, 429, 500, 503};
    int status = 200;
    if (!text.empty()) {
        status = statuses[static_cast<unsigned char>(text[0]) % (sizeof statuses / sizeof statuses[0])];
        text.remove_prefix(1);
    }
    try {
        std::string sdp = LiveAPI::answer(status, text);
        if (status < 200 || status > 299 || !LiveAPI::validSDP(sdp, false)) std::abort();
    } catch (const LiveAPI::Failure& failure) {
        if (failure.message.empty()) std::abort();
    }
    return 0;
}
