#include "tests/support/TestCertificates.h"

namespace brenlo::testing {

TestCertificates::TestCertificates()
    : authority_(std::make_unique<TestAuthority>("Brenlo Test Authority")),
      stranger_(std::make_unique<TestAuthority>("Unrelated Test Authority")) {}

const TestCertificates& TestCertificates::shared() {
    static const TestCertificates certificates;
    return certificates;
}

}  // namespace brenlo::testing
