/*
 * Converts public keys between raw bytes and base64 text.
 */
#include "Brenlo/platform/SigningKeys.h"

#include <algorithm>

#include "Brenlo/platform/Base64.h"

namespace brenlo {

std::optional<PublicKey> SigningKeys::decodeKey(std::string_view base64) {
    auto bytes = base64::decode(base64);
    PublicKey key;
    // The size must match exactly before the copy, because `std::copy` does not check the bounds
    // of `key`.
    if (!bytes || bytes->size() != key.size()) return std::nullopt;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::string SigningKeys::encodeKey(const PublicKey& key) {
    return base64::encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

}  // namespace brenlo
