#pragma once

// What a Live call asks of the paired password manager when that manager holds the provider key:
// the manager opens the voice session itself with the call's WebRTC offer and settings, and
// answers with the provider's WebRTC answer. The call and the password pairing live in two
// feature folders; this request is all they share.

#include <string>

namespace brenlo {

struct LiveKeyRequest {
    // The voice provider's HTTPS origin.
    std::string site;
    // The chosen key's identifier.
    std::string account;
    // The key is one kept on this computer, not one of the manager's account credentials.
    bool deviceKeys = true;
    std::string offer;
    // "low", "medium" or "high".
    std::string timing;
    bool control = false;
    bool fast = false;
    bool priority = false;

    bool operator==(const LiveKeyRequest&) const = default;
};

}  // namespace brenlo
