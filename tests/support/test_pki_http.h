#pragma once

#include "tests/support/test_pki.h"

// Certificates of the test CA for HTTPS tests (made on first use, cached for the process).
namespace fiscal::test {

// Server certificate for localhost/127.0.0.1 whose validity ended in the past.
const TestCert& ServerCertExpired();
// Server certificate of the test CA for another host name only.
const TestCert& ServerCertOtherHost();
// Self-signed server certificate for localhost/127.0.0.1 (no trusted issuer).
const TestCert& ServerCertUntrusted();
// Client certificate (with CNPJ) for mutual TLS; PFX password "1234".
const TestCert& ClientCert();

}  // namespace fiscal::test
