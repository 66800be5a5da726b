#pragma once

// The certificates of one test process, for HTTPS stand-ins on 127.0.0.1: the test authority with
// a server certificate it signed, and a second, unrelated authority with a server certificate of
// its own, which nothing trusts. Both are TestAuthority's, made once per process.
//
// Started through tests/support/headless with BRENLO_TEST_TRUST=1, the test process sees a CA
// bundle of its own in place of the system's, and the test authority joins it: web views then
// trust its certificates as they trust any public site's (`systemTrusts`).

#include <filesystem>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "Brenlo/platform/GObjectPtr.h"
#include "tests/support/TestAuthority.h"

namespace brenlo::testing {

class TestCertificates {
public:
    // Made once per test process, in the test home.
    static const TestCertificates& shared();

    // The test authority's certificate file (an absolute path).
    const std::filesystem::path& authorityFile() const { return authority_->pemFile(); }
    // A database that trusts the test authority and nothing else.
    GObjectPtr<GTlsDatabase> trust() const { return authority_->trust(); }
    // For 127.0.0.1 (and `host`, when given), signed by the test authority.
    GObjectPtr<GTlsCertificate> server(const std::string& host = std::string()) const {
        return authority_->serverCertificate(host);
    }
    // For 127.0.0.1, signed by the unrelated authority.
    GObjectPtr<GTlsCertificate> stranger() const { return stranger_->serverCertificate(); }
    // The system's trust (what WebKit checks servers against) includes the test authority.
    bool systemTrusts() const { return systemTrusts_; }

private:
    TestCertificates();
    std::unique_ptr<TestAuthority> authority_;
    std::unique_ptr<TestAuthority> stranger_;
    bool systemTrusts_ = false;
};

}  // namespace brenlo::testing
