// A self-signed certificate made at test time for 127.0.0.1 and localhost, so
// TLS tests need no key material in the repository.
#pragma once

#include <string>

namespace qmx::fake {

struct TestCertificate {
    std::string certificate_pem;
    std::string private_key_pem;
};

TestCertificate make_test_certificate();

}  // namespace qmx::fake
