/*
 * Converts public keys between raw bytes and Base64, and checks detached Ed25519 signatures with
 * libsodium.
 */
#include "Brenlo/signing/SigningKeys.h"

#include <algorithm>

#include <sodium.h>

#include "Brenlo/signing/Base64.h"
#include "Brenlo/signing/Sodium.h"

namespace brenlo {

std::optional<PublicKey> SigningKeys::decodeKey(std::string_view base64) {
    auto bytes = base64::decode(base64);
    PublicKey key;
    // Exactly 32 bytes must come out: fewer would leave the end of `key` unset, more would overrun
    // it in the copy.
    if (!bytes || bytes->size() != key.size()) return std::nullopt;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::string SigningKeys::encodeKey(const PublicKey& key) {
    return base64::encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

bool SigningKeys::verifies(const PublicKey& key, std::string_view message, std::string_view signature) {
    sodium::ready();
    // The length is tested first because the libsodium call takes no signature length and reads 64
    // bytes regardless.
    return signature.size() == crypto_sign_BYTES &&
           crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       key.data()) == 0;
}

}  // namespace brenlo
