#pragma once

// The update service as the update client reaches it: the base address every request of the
// updater is made below, the certificate authorities its TLS certificate must chain to, and the
// whole-resource time limit of one request. The service's answers are trusted only because TLS
// authenticates the address, so there is no way here to accept a certificate the trust does not
// vouch for.

#include <chrono>
#include <string>

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo {

class StoreService {
public:
    // How long one request may take from start to last byte.
    static constexpr std::chrono::milliseconds wholeResourceLimit = std::chrono::seconds(120);

    // The maker's service: the build's base address, trusted through the build's authorities
    // (a trial build's own) or else the system's.
    StoreService();
    // A stand-in service for the tests: its own HTTPS base address, ending in "/", the one trust
    // its certificate chains to, and a time limit of its own. Throws std::invalid_argument for a
    // base that is not HTTPS or does not end in "/".
    StoreService(std::string base, GObjectPtr<GTlsDatabase> trust,
                 std::chrono::milliseconds limit = wholeResourceLimit);

    // The authorities in the PEM file `path`; none when it cannot be read (the service then
    // trusts the system's authorities, as a build without the setting does).
    static GObjectPtr<GTlsDatabase> trustFrom(const std::string& path);

    const std::string& base() const { return base_; }
    std::chrono::milliseconds limit() const { return limit_; }

    // A session for one request: no cookies, cache, authentication or content decoding, and no
    // I/O time-out of its own (the whole-resource limit bounds the request).
    GObjectPtr<SoupSession> session() const;

private:
    std::string base_;
    GObjectPtr<GTlsDatabase> trust_;
    std::chrono::milliseconds limit_;
};

}  // namespace brenlo
