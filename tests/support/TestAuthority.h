#pragma once

// A certificate authority made when the test runs, so that HTTPS is tested against real
// certificate checks: servers get certificates it signs, clients trust it alone. A second
// authority stands for a server the client has no reason to trust.

#include <filesystem>
#include <string>

#include <gio/gio.h>

#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo::testing {

class TestAuthority {
public:
    // A fresh key and self-signed certificate named `name`; its PEM file is written under the
    // test home.
    explicit TestAuthority(const std::string& name);
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    // A certificate for 127.0.0.1 and "localhost" (and `host` too, when given) signed by this
    // authority, with its private key, as a TLS server uses it.
    GObjectPtr<GTlsCertificate> serverCertificate(const std::string& host = std::string()) const;
    // A database whose only anchor is this authority.
    GObjectPtr<GTlsDatabase> trust() const;

    const std::filesystem::path& pemFile() const { return pemFile_; }

private:
    std::string certificatePEM_;
    std::string keyPEM_;
    std::filesystem::path pemFile_;
};

}  // namespace brenlo::testing
