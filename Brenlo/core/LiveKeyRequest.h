#pragma once

// What Live asks of the paired password manager when that manager holds the provider key: the
// keys it offers, and a voice session it opens itself with the call's WebRTC offer and settings,
// answering with the provider's WebRTC answer. Live and the password pairing live in two feature
// folders; these records are all they share.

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

// One provider key the password manager offers.
struct LiveKeyChoice {
    // What the settings store as the chosen key and send back as `LiveKeyRequest::account`.
    std::string id;
    std::string title;
    // Kept on this computer rather than among the manager's account credentials.
    bool device = false;

    bool operator==(const LiveKeyChoice&) const = default;
};

}  // namespace brenlo
