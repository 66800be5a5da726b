/*
 * Reduces a page address to its origin and path and hashes them into keys. make yields a route
 * only for a page outside agent tabs whose origin passes validSite.
 */
#include "Brenlo/passwords/LoginRoute.h"

#include "Brenlo/address/Uri.h"
#include "Brenlo/passwords/LockwynWire.h"
#include "Brenlo/signing/Sha256.h"

namespace brenlo {

std::optional<LoginRoute> LoginRoute::make(std::string_view address, bool agent) {
    if (agent) return std::nullopt;
    auto site = LockwynWire::origin(address);
    if (!site || !LockwynWire::validSite(*site)) return std::nullopt;
    // Parsed encoded, so that "/a%20b" stays "/a%20b" rather than becoming "/a b".
    auto uri = Uri::parse(address, G_URI_FLAGS_ENCODED);
    if (!uri) return std::nullopt;
    std::string path = uri->path();
    return LoginRoute{std::move(*site), path.empty() ? std::string(1, '/') : std::move(path)};
}

std::string LoginRoute::key(std::string_view text) { return Sha256::of(text); }

}  // namespace brenlo
