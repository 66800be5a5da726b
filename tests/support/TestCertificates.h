#pragma once

// Certificates made at test time with the openssl tool, for HTTPS stand-ins on 127.0.0.1: a
// test certificate authority with a server certificate it signed, and a second, unrelated
// authority with a server certificate of its own, which nothing trusts.

#include <filesystem>

#include <gio/gio.h>

#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo::testing {

class TestCertificates {
public:
    // Made once per test process, in the test home.
    static const TestCertificates& shared();

    // The test authority's certificate file (an absolute path).
    const std::filesystem::path& authorityFile() const { return authorityFile_; }
    // A database that trusts the test authority and nothing else.
    GObjectPtr<GTlsDatabase> trust() const;
    // For 127.0.0.1, signed by the test authority.
    GObjectPtr<GTlsCertificate> server() const;
    // For 127.0.0.1, signed by the unrelated authority.
    GObjectPtr<GTlsCertificate> stranger() const;

private:
    TestCertificates();
    std::filesystem::path folder_;
    std::filesystem::path authorityFile_;
};

}  // namespace brenlo::testing
