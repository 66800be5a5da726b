/*
 * Converts between bytes and Base64 text with libsodium, which both functions make ready first,
 * and cuts its output to the exact length.
 */
#include "Brenlo/signing/Base64.h"

#include <sodium.h>

#include "Brenlo/signing/Sodium.h"

namespace brenlo::base64 {

std::string encode(std::string_view bytes) {
    sodium::ready();
    // The computed length includes a NUL: 64 bytes ask for 89 characters and leave 88 once it is
    // dropped.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // the terminating NUL
    return text;
}

std::optional<std::string> decode(std::string_view text) {
    sodium::ready();
    // Room for the longest result: 88 characters reserve 69 bytes, of which 64 remain after the
    // resize.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // libsodium stops quietly at the first character outside the alphabet.
    if (end != text.data() + text.size()) return std::nullopt;
    bytes.resize(length);
    return bytes;
}

}  // namespace brenlo::base64
