#include "tests/support/TestCertificates.h"

#include <cstdlib>
#include <fstream>

#include "tests/support/TestFiles.h"

namespace brenlo::testing {

TestCertificates::TestCertificates()
    : authority_(std::make_unique<TestAuthority>("Brenlo Test Authority")),
      stranger_(std::make_unique<TestAuthority>("Unrelated Test Authority")) {
    // The launcher's copy of the system bundle, bound over the system's path for this process
    // and its children alone. Added to before any connection reads it.
    const char* bundle = std::getenv("BRENLO_TEST_TRUST_BUNDLE");
    if (!bundle || !*bundle) return;
    std::ofstream out(bundle, std::ios::binary | std::ios::app);
    out << "\n" << readFile(authority_->pemFile());
    out.close();
    systemTrusts_ = static_cast<bool>(out);
}

const TestCertificates& TestCertificates::shared() {
    static const TestCertificates certificates;
    return certificates;
}

}  // namespace brenlo::testing
